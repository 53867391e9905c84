/*
 * Builds the program's window from QML, connects it to its state and language objects, runs the
 * event loop and takes everything down in the order Qt needs. The state object is handed to the
 * QML root, and the window controls come back as its signals. Work from elsewhere enters through
 * `port` and WeakWindow: it is queued for the UI thread and dropped when the window is gone.
 * Requests to raise the window arrive on a descriptor watched by the same event loop. A file
 * choice is answered through a helper object that clears its callback before using it.
 */
#include "main_window/main_window.h"

#include "localization/text.h"
#include "core/files.h"
#include "localization/localization.h"
#include "main_window/image_store.h"
#include "platform/data_folder.h"
#include "platform/single_instance.h"
#include "platform/window_placement.h"

#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyleHints>
#include <QTranslator>
#include <QUrl>

#include <fmt/format.h>

#include <cstdio>

namespace orv::main_window {
namespace {

// The language global of the window being loaded or shown; the QML engine asks for it once.
QPointer<UiLanguage> current_language;

// The fonts of the screens: Orbitron (headings, titles, the maker word) first, then Space
// Grotesk (everything else, the default family).
constexpr const char* kFonts[] = {
    ":/orv/fonts/Orbitron_400Regular.ttf",     ":/orv/fonts/Orbitron_500Medium.ttf",
    ":/orv/fonts/Orbitron_600SemiBold.ttf",    ":/orv/fonts/Orbitron_700Bold.ttf",
    ":/orv/fonts/Orbitron_800ExtraBold.ttf",   ":/orv/fonts/Orbitron_900Black.ttf",
    ":/orv/fonts/SpaceGrotesk_300Light.ttf",   ":/orv/fonts/SpaceGrotesk_400Regular.ttf",
    ":/orv/fonts/SpaceGrotesk_500Medium.ttf",  ":/orv/fonts/SpaceGrotesk_600SemiBold.ttf",
    ":/orv/fonts/SpaceGrotesk_700Bold.ttf",
};

// Why the toolkit's own open-file dialog cannot be built, or nothing. Its module is imported
// first, which makes its files available.
QString own_file_dialog_error(QQmlEngine& engine) {
  QQmlComponent module(&engine);
  module.setData("import QtQml\nimport QtQuick.Dialogs.quickimpl\nQtObject {}\n", QUrl());
  if (module.isError()) return module.errorString();
  const QString file = QStringLiteral(":/qt-project.org/imports/QtQuick/Dialogs/quickimpl/qml/FileDialog.qml");
  // When Qt does not have the file at this path, nothing can be tested and no error is reported.
  // Otherwise the dialog is compiled below, but not created.
  if (!QFile::exists(file)) return {};
  QQmlComponent dialog(&engine, QUrl(QStringLiteral("qrc") + file));
  return dialog.isError() ? dialog.errorString() : QString();
}

// The toolkit's own open-file dialog takes the window's dark palette everywhere but in its folder
// bar, whose frame is a plain white rectangle: the bar gets the palette's base behind the crumbs
// (drawn in the button text colour) and its mid colour for the frame and the separators.
void darken_folder_bars(QQuickWindow& window) {
  QObject* palette = window.property("palette").value<QObject*>();
  if (palette == nullptr) return;
  const QVariant base = palette->property("base");
  const QVariant mid = palette->property("mid");
  for (QObject* bar : window.findChildren<QObject*>()) {
    // The bar's type is private to Qt, so it is found by class name and changed through
    // properties. If a part is missing, it just keeps its own colours.
    if (!bar->inherits("QQuickFolderBreadcrumbBar")) continue;
    if (QObject* frame = bar->property("background").value<QObject*>()) frame->setProperty("color", base);
    if (QObject* own = bar->property("palette").value<QObject*>()) own->setProperty("button", mid);
  }
}

// Does its work once per process. The flag is set last, so after a failure the next call starts
// again with the first font.
core::Status register_fonts() {
  static bool registered = false;
  if (registered) return {};
  for (const char* file : kFonts) {
    if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) < 0) {
      return core::Error(fmt::format("font {} could not be loaded", file));
    }
  }
  // The default text: Space Grotesk Light, 14 px.
  QFont font(QStringLiteral("Space Grotesk"));
  font.setPixelSize(14);
  font.setWeight(QFont::Light);
  QGuiApplication::setFont(font);
  registered = true;
  return {};
}

// Qt's own texts and formats in the window's language: the toolkit's German catalogues (Debian's
// qt6-translations-l10n) and the German date format of the file dialog, or neither for English.
void use_toolkit_language(QTranslator& translator, bool english) {
  // One translator object serves both languages, so it is taken out before it is loaded again; for
  // English it simply stays out. Removing a translator that is not installed does nothing.
  QCoreApplication::removeTranslator(&translator);
  QLocale::setDefault(english ? QLocale(QLocale::English, QLocale::UnitedStates) : QLocale(QLocale::German, QLocale::Germany));
  if (english) return;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // Looks for the qt_de catalogue. A missing one is not fatal: the German formats are already set
  // above, and just Qt's own texts stay untranslated.
  if (!translator.load(QLocale(QLocale::German), QStringLiteral("qt"), QStringLiteral("_"), folder)) {
    std::fprintf(stderr, "window: no German translation of Qt's own texts in %s\n", qPrintable(folder));
    return;
  }
  QCoreApplication::installTranslator(&translator);
}

}  // namespace

UiLanguage::UiLanguage(QObject* parent) : QObject(parent), toolkit_(new QTranslator(this)) {
  use_toolkit_language(*toolkit_, false);
}

// The engine would normally own what a singleton factory returns. CppOwnership keeps it from
// deleting an object that belongs to the window.
UiLanguage* UiLanguage::create(QQmlEngine*, QJSEngine*) {
  UiLanguage* instance = current_language.data();
  if (instance != nullptr) QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
  return instance;
}

// Switches the language without storing it: the saving in MainWindow::create listens to
// `language_changed`, which comes from select_language, not to the `languageChanged` emitted here.
// An unchanged code returns early and emits nothing.
void UiLanguage::set_language(bool english) {
  const QString code = english ? QStringLiteral("en") : QStringLiteral("de");
  if (code == code_) return;
  code_ = code;
  use_toolkit_language(*toolkit_, english);
  emit languageChanged();
}

// The language comes from `code`, not from the object's current one; a code other than "en" counts
// as German.
QString UiLanguage::translate(const QString& code, const QString& text) const {
  return QString::fromStdString(
      localization::tr_for(code == QLatin1String("en"), text.toStdString()));
}

// Unknown codes are ignored. The signal goes out even if the language was already active, so
// choosing it again still stores it.
void UiLanguage::select_language(const QString& code) {
  if (code != QLatin1String("de") && code != QLatin1String("en")) return;
  set_language(code == QLatin1String("en"));
  emit language_changed(code);
}

// Only queues the work. The window pointer is checked when the work's turn comes, not now, so a
// window destroyed in between makes it a no-op. Without an application object the work is dropped
// at once.
void WeakWindow::post(std::function<void(MainWindow&)> work) const {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(
      app,
      [window = window_, work = std::move(work)] {
        if (MainWindow* w = window.data()) work(*w);
      },
      Qt::QueuedConnection);
}

core::Result<std::unique_ptr<MainWindow>> MainWindow::create(bool language_fixed) {
  if (core::Status fonts = register_fonts(); !fonts.ok()) return fonts.error();
  std::unique_ptr<MainWindow> main(new MainWindow());
  main->language_fixed_ = language_fixed;
  main->state_ = new RootState(main.get());
  main->language_ = new UiLanguage(main.get());
  // Must be set before the engine loads the QML, because UiLanguage::create hands out this object
  // and would return null without it.
  current_language = main->language_;

  // The language switch: the catalogue follows, and the choice is stored unless the command line
  // fixed the language; a failed save shows in the play page's status line.
  QObject::connect(main->language_, &UiLanguage::language_changed, main.get(),
                   [window = main.get()](const QString& code) {
                     const bool english = code == QLatin1String("en");
                     localization::set_ui_english(english);
                     if (window->language_fixed_) return;
                     // Errors of the folder and of the write end in the same status text. The
                     // language has already changed by then; a failure just means that the choice
                     // is not stored.
                     core::Status saved = [&]() -> core::Status {
                       auto folder = platform::data_directory();
                       if (!folder.ok()) return folder.error();
                       return localization::save_ui_language(*folder, english);
                     }();
                     if (!saved.ok()) {
                       window->state_->write_play_status_text(QString::fromStdString(
                           localization::compose("Sprache konnte nicht gespeichert werden: {e}",
                                       saved.error().full())));
                     }
                   });

  main->engine_ = std::make_unique<QQmlEngine>();
  // The engine takes ownership of the provider, which shares the picture store with the state and
  // so keeps it alive for its loader threads.
  main->engine_->addImageProvider(QStringLiteral("root"), new RootImageProvider(main->state_->images()));
  QQmlComponent component(main->engine_.get(),
                          QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Ui/Main.qml")));
  // Creating from a component that did not compile crashes inside Qt.
  if (!component.isReady()) {
    return core::Error("cannot create the main window: " + component.errorString().toStdString());
  }
  QObject* root = component.createWithInitialProperties(
      {{QStringLiteral("root"), QVariant::fromValue(main->state_)}});
  // A root object that is not a window is deleted here, since nothing else owns it. After a failed
  // creation `root` is null and the delete does nothing.
  main->window_ = qobject_cast<QQuickWindow*>(root);
  if (main->window_ == nullptr) {
    delete root;
    return core::Error("cannot create the main window: " + component.errorString().toStdString());
  }
  main->window_->setFlags(Qt::Window | Qt::FramelessWindowHint);
  main->window_->setIcon(QIcon(QStringLiteral(":/orv/images/logo.svg")));
  RootState* state = main->state_;
  QQuickWindow* window = main->window_;
  auto size_changed = [state, window] { state->set_window_size(window->width(), window->height()); };
  QObject::connect(window, &QQuickWindow::widthChanged, state, size_changed);
  QObject::connect(window, &QQuickWindow::heightChanged, state, size_changed);
  // The two signals report later changes alone, so the size the window was created with is passed
  // on once by hand.
  size_changed();
  main->state_->install_change_handlers();
  return main;
}

MainWindow::~MainWindow() {
  // The flag is shared with the adapters made by `port`, so it goes down before anything is taken
  // apart. The notifier goes next, ahead of the listener whose descriptor it watches.
  alive_->store(false);
  delete listener_notifier_;
  listener_.reset();
  // The window goes before the engine that made it.
  delete window_;
  window_ = nullptr;
  // Cleared only if it is still this window's object; a window created later may have put its own
  // there.
  if (current_language == language_) current_language = nullptr;
}

core::Status MainWindow::show() {
  window_->show();
  if (!window_->isVisible()) return core::Error("cannot show the main window");
  return {};
}

// Blocks until the event loop ends. The quit behind close_window ends it with status 0; another
// status becomes an error, after the window has been hidden.
core::Status MainWindow::run() {
  if (core::Status shown = show(); !shown.ok()) return shown;
  const int code = QGuiApplication::exec();
  window_->hide();
  if (code != 0) return core::Error("the event loop ended with status " + std::to_string(code));
  return {};
}

// A minimized window is restored first, because raising it would leave it minimized. Activation is
// merely a request to the window system, so the result covers visibility and not the focus.
bool MainWindow::raise_to_front() {
  if (window_->windowStates() & Qt::WindowMinimized) window_->showNormal();
  window_->show();
  window_->raise();
  window_->requestActivate();
  return window_->isVisible() && !(window_->windowStates() & Qt::WindowMinimized);
}

bool MainWindow::fit_to_monitor() {
  QScreen* screen = window_->screen();
  if (screen == nullptr) return false;
  const double scale = window_->devicePixelRatio();
  const QRect area = screen->availableGeometry();
  // Qt gives the area in logical pixels, and the function receives physical ones: at scale 1.5,
  // 1280 x 700 goes in as 1920 x 1050. Of the result, x and y are divided by the scale again,
  // while width and height are used as they are.
  const platform::WindowPlacement placement = platform::fit_to_work_area(
      {static_cast<int>(area.x() * scale), static_cast<int>(area.y() * scale),
       static_cast<int>(area.width() * scale), static_cast<int>(area.height() * scale)},
      scale);
  window_->resize(qRound(placement.width), qRound(placement.height));
  window_->setFramePosition(QPoint(qRound(placement.x / scale), qRound(placement.y / scale)));
  return true;
}

void MainWindow::serve_raise_requests(platform::RaiseListener listener) {
  // On a second call the old notifier has to go before its listener is replaced, since it watches
  // that listener's descriptor.
  delete listener_notifier_;
  listener_ = std::make_unique<platform::RaiseListener>(std::move(listener));
  listener_notifier_ = new QSocketNotifier(listener_->descriptor(), QSocketNotifier::Read, this);
  connect(listener_notifier_, &QSocketNotifier::activated, this,
          [this] { listener_->serve_pending([this] { return raise_to_front(); }); });
}

void MainWindow::wire_window_controls() {
  connect(state_, &RootState::close_window, this, [] { QCoreApplication::quit(); });
  connect(state_, &RootState::minimize_window, this, [this] { window_->showMinimized(); });
  connect(state_, &RootState::toggle_maximized, this, [this] {
    // Read before the switch; the flag written below is derived from this old value, as the window
    // system may apply the new state later.
    const bool maximized = (window_->windowStates() & Qt::WindowMaximized) != 0;
    if (maximized) {
      window_->showNormal();
    } else {
      window_->showMaximized();
    }
    state_->write_window_maximized(!maximized);
  });
  // The move starts once the pointer travels with the button held, so that the press of a double
  // click is not taken by the window manager's move.
  connect(state_, &RootState::drag_window, this, [this] {
    move_pending_ = true;
    move_from_ = QCursor::pos();
  });
  window_->installEventFilter(this);
}

// Follows the press noted by drag_window and turns it into a window move, or forgets it on release
// or double click. It consumes nothing: each event goes on to the window.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && move_pending_) {
    switch (event->type()) {
      case QEvent::MouseMove: {
        const auto* move = static_cast<QMouseEvent*>(event);
        // The button is no longer held although no release was seen here, so the move is given up.
        if (!(move->buttons() & Qt::LeftButton)) {
          move_pending_ = false;
        } else if ((move->globalPosition().toPoint() - move_from_).manhattanLength() >=
                   QGuiApplication::styleHints()->startDragDistance()) {
          // With a start distance of 10, going 6 right and 4 down is enough. The flag is cleared
          // first, so later mouse events do not start a second move.
          move_pending_ = false;
          window_->startSystemMove();
        }
        break;
      }
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
        move_pending_ = false;
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void MainWindow::choose_file(std::string title, std::vector<std::string> name_filters,
                             std::function<void(std::optional<std::string>)> chosen) {
  // The toolkit's own dialog (used where the platform has no native one) needs QML modules of
  // its own; opening it without them ends the program inside Qt, so it is compiled first.
  if (const QString missing = own_file_dialog_error(*engine_); !missing.isEmpty()) {
    qWarning("the open-file dialog cannot be created: %s", qPrintable(missing));
    return;
  }
  QQmlComponent component(engine_.get(), QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Ui/FileChoiceDialog.qml")));
  QObject* dialog = component.create();
  if (dialog == nullptr) {
    // Not a cancel: `chosen` dropped unrun makes the worker report the dialog as not opened.
    qWarning("the open-file dialog cannot be created: %s", qPrintable(component.errorString()));
    return;
  }
  // From here on the window owns the dialog, and the receiver below is the dialog's child, so
  // deleting the dialog frees both.
  dialog->setParent(this);
  QStringList filters;
  for (const std::string& f : name_filters) filters << QString::fromStdString(f);
  dialog->setProperty("title", QString::fromStdString(title));
  dialog->setProperty("nameFilters", filters);
  dialog->setProperty("parentWindow", QVariant::fromValue(static_cast<QWindow*>(window_)));
  // The dialog opens where the user last chose a file (else in its own start folder).
  if (last_file_folder_.isValid()) dialog->setProperty("currentFolder", last_file_folder_);
  // A cancel passes no path and keeps the remembered folder; after "/data/cal/a.json" the next
  // dialog opens in "/data/cal".
  auto remember = [this, chosen = std::move(chosen)](std::optional<std::string> path) {
    if (path) last_file_folder_ = QUrl::fromLocalFile(QFileInfo(QString::fromStdString(*path)).absolutePath());
    chosen(std::move(path));
  };
  auto* receiver = new FileChoice(std::move(remember), dialog);
  // The dialog's type exists in QML alone, so its signals are connected by name; a wrong name
  // shows up at run time, not when compiling.
  QObject::connect(dialog, SIGNAL(chosen(QString)), receiver, SLOT(take(QString)));
  QObject::connect(dialog, SIGNAL(cancelled()), receiver, SLOT(cancel()));
  QMetaObject::invokeMethod(dialog, "open");
  darken_folder_bars(*window_);
  if (!dialog->property("visible").toBool()) {
    qWarning("the open-file dialog cannot be shown");
    // Without the drop, the receiver's destructor would report a cancel, but a dialog that did not
    // open has to leave the callback unrun.
    receiver->drop();
    dialog->deleteLater();
  }
}

FileChoice::FileChoice(std::function<void(std::optional<std::string>)> chosen, QObject* dialog)
    : QObject(dialog), chosen_(std::move(chosen)) {}

// A dialog destroyed without an answer counts as cancelled, so the caller still hears back. After
// take, cancel or drop the callback is empty and nothing is reported here.
FileChoice::~FileChoice() {
  if (chosen_) chosen_(std::nullopt);
}

void FileChoice::take(const QString& url) {
  // Taken out and emptied before the call, so that the destructor cannot answer a second time. The
  // explicit reset is needed because a moved-from std::function may still hold something.
  auto chosen = std::move(chosen_);
  chosen_ = nullptr;
  const QUrl parsed(url);
  // A URL that is not a local file is answered like a cancel.
  chosen(parsed.isLocalFile() ? std::optional<std::string>(parsed.toLocalFile().toStdString())
                              : std::nullopt);
  // The parent is the dialog, which is still emitting the signal that led here and also owns this
  // object; hence the deferred deletion.
  parent()->deleteLater();
}

void FileChoice::drop() { chosen_ = nullptr; }

void FileChoice::cancel() {
  auto chosen = std::move(chosen_);
  chosen_ = nullptr;
  chosen(std::nullopt);
  parent()->deleteLater();
}

// The adapter holds a weak window and the shared flag instead of the window itself, so it may
// outlive the window.
std::shared_ptr<ui_controller::WindowPort> MainWindow::port() {
  return std::make_shared<WindowPortAdapter>(
      [weak = as_weak()](std::function<void(MainWindow&)> work) { weak.post(std::move(work)); }, alive_);
}

QImage MainWindow::snapshot() {
  QImage image = window_->grabWindow();
  if (image.isNull()) return image;
  return image.convertToFormat(QImage::Format_RGB888);
}

core::Status write_ppm(const QImage& image, const std::filesystem::path& path) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  std::string bytes = fmt::format("P6\n{} {}\n255\n", rgb.width(), rgb.height());
  bytes.reserve(bytes.size() + static_cast<std::size_t>(rgb.width()) * rgb.height() * 3);
  for (int y = 0; y < rgb.height(); ++y) {
    // Copies each row without its padding: QImage aligns rows to 4 bytes, so a width of 5 takes 16
    // bytes in memory but 15 in the file.
    bytes.append(reinterpret_cast<const char*>(rgb.constScanLine(y)),
                 static_cast<std::size_t>(rgb.width()) * 3);
  }
  return core::write_file_atomic(path, bytes);
}

}  // namespace orv::main_window
