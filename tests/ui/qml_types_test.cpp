// Every QML type the window can create loads on this machine: each screen file of the window's
// module, and the open-file dialog with the toolkit's own implementation behind it. A QML module
// that the installation lacks fails here instead of ending the program when a user opens it.
#include "ui_test_support.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

// The file's text from the module's resources.
QString source_of(const QString& name) {
  QFile file(QStringLiteral(":/qt/qml/Orvane/Ui/") + name);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The required properties of a screen file's root object and of the screen files it is built
// on (the type its root object is an instance of), as name → type.
QMap<QString, QString> required_of(const QString& name) {
  static const QRegularExpression required(QStringLiteral("^    required property (\\w+) (\\w+)"),
                                           QRegularExpression::MultilineOption);
  static const QRegularExpression base(QStringLiteral("^(\\w+) \\{"), QRegularExpression::MultilineOption);
  QMap<QString, QString> found;
  QString file = name;
  for (int depth = 0; depth < 8 && !file.isEmpty(); ++depth) {
    const QString source = source_of(file);
    for (auto match = required.globalMatch(source); match.hasNext();) {
      const auto m = match.next();
      found.insert(m.captured(2), m.captured(1));
    }
    const auto root = base.match(source);
    file = root.hasMatch() && QFile::exists(QStringLiteral(":/qt/qml/Orvane/Ui/") + root.captured(1) + ".qml")
               ? root.captured(1) + ".qml"
               : QString();
  }
  return found;
}

// A screen file of the window's module, built with a value for each required property it
// declares (the objects it needs are built alongside and kept in `built`), shown under the
// window's content. Null with a failure when it does not build.
QObject* build_screen(MainWindow& window, const QString& name, std::vector<std::unique_ptr<QObject>>& built,
                      int depth = 0);

// The holders the window gives the parts that read their holder's properties: the manual
// editor's parts their editor, a drop-down's list its field.
const QMap<QString, QString> kHolders = {{QStringLiteral("editor"), QStringLiteral("ManualCrossingEditor")},
                                         {QStringLiteral("field"), QStringLiteral("DropDownField")}};

// A value for each required property a screen file declares, by its type (or, for a holder, by
// its name): the window's own objects, a built instance of another screen file of the module,
// or a plain value.
QVariant value_for(MainWindow& window, QString type, const QString& name,
                   std::vector<std::unique_ptr<QObject>>& built, int depth) {
  if (type == "Item" && kHolders.contains(name)) type = kHolders.value(name);
  if (type == "RootState") return QVariant::fromValue(static_cast<QObject*>(&window.state()));
  if (type == "Item") return QVariant::fromValue(static_cast<QObject*>(window.window().contentItem()));
  if (type == "Window") return QVariant::fromValue(static_cast<QObject*>(&window.window()));
  if (type == "Flickable") return QVariant::fromValue(static_cast<QObject*>(item_named(window, "page_scroll")));
  if (type == "int" || type == "real") return 0;
  if (type == "bool") return name == "interactive";
  if (type == "string") return QStringLiteral("Eintrag");
  if (depth < 4 && QFile::exists(QStringLiteral(":/qt/qml/Orvane/Ui/") + type + ".qml")) {
    return QVariant::fromValue(build_screen(window, type + ".qml", built, depth + 1));
  }
  return QVariantList();
}

QObject* build_screen(MainWindow& window, const QString& name, std::vector<std::unique_ptr<QObject>>& built,
                      int depth) {
  QQmlComponent component(&window.engine(), QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Ui/") + name));
  EXPECT_FALSE(component.isError()) << name.toStdString() << ": " << component.errorString().toStdString();
  if (!component.isReady()) return nullptr;
  QVariantMap initial;
  const QMap<QString, QString> required = required_of(name);
  for (auto r = required.cbegin(); r != required.cend(); ++r) {
    initial.insert(r.key(), value_for(window, r.value(), r.key(), built, depth));
  }
  QObject* object = component.beginCreate(window.engine().rootContext());
  EXPECT_NE(object, nullptr) << name.toStdString() << ": " << component.errorString().toStdString();
  if (object == nullptr) return nullptr;
  component.setInitialProperties(object, initial);
  if (auto* item = qobject_cast<QQuickItem*>(object)) item->setParentItem(window.window().contentItem());
  component.completeCreate();
  EXPECT_FALSE(component.isError()) << name.toStdString() << ": " << component.errorString().toStdString();
  built.emplace_back(object);
  return object;
}

// The window loads, and every screen file builds on its own, without a warning while it builds,
// settles and goes (a binding loop, a property read from an object that lacks it, a value of the
// wrong type).
TEST(QmlTypes, EveryScreenFileOfTheWindowLoadsAndBuilds) {
  WarningRecorder warnings;
  auto window = make_window();
  ASSERT_TRUE(window);
  window->state().write_signed_in(true);
  show_at(*window, 1280, 840);
  // The window itself, signed in (the process's first start may warn of things outside the
  // window's files, such as a missing runtime folder).
  for (const std::string& w : warnings.containing("qrc:/")) ADD_FAILURE() << w;
  warnings.clear();
  int files = 0;
  QDirIterator it(QStringLiteral(":/qt/qml/Orvane/Ui"), {QStringLiteral("*.qml")}, QDir::Files);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString name = QFileInfo(path).fileName();
    // The singletons are loaded by every screen that uses them.
    if (name == QLatin1String("Tr.qml") || name == QLatin1String("Keyboard.qml")) continue;
    SCOPED_TRACE(name.toStdString());
    ++files;
    std::vector<std::unique_ptr<QObject>> built;
    ASSERT_NE(build_screen(*window, name, built), nullptr);
    settle(0);
    // The screen first (built last), then what it was given.
    while (!built.empty()) built.pop_back();
    settle(0);
    for (const std::string& w : warnings.containing("")) ADD_FAILURE() << w;
    warnings.clear();
  }
  EXPECT_GT(files, 100);
}

// The open-file dialog of "Kalibrierungsdatei auswählen": it opens (the toolkit's own dialog, as
// on a machine without a native one), and the file chosen in it reaches the caller as a path.
TEST(QmlTypes, TheFileDialogOpensAndHandsOverTheChosenFile) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "orv-qml-types-dialog";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "kalibrierung.json";
  std::ofstream(file) << "{}";

  auto window = make_window();
  ASSERT_TRUE(window);
  window->state().write_signed_in(true);
  show_at(*window, 1000, 700);
  std::optional<std::optional<std::string>> answer;
  window->choose_file("Kalibrierungsdatei auswählen", {"Orvane Kalibrierung (*.json)"},
                      [&](std::optional<std::string> path) { answer = std::move(path); });
  settle();
  ASSERT_FALSE(answer.has_value()) << "the dialog answered before anybody chose";
  QObject* dialog = window->findChild<QObject*>(QStringLiteral("file_choice_dialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->property("visible").toBool());
  // The toolkit's own dialog is open in the window.
  QObject* shown = nullptr;
  for (QObject* o : window->window().findChildren<QObject*>()) {
    if (o->inherits("QQuickFileDialogImpl")) shown = o;
  }
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->property("visible").toBool());

  // The user picks the file in it and accepts.
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
  shown->setProperty("currentFolder", QUrl::fromLocalFile(QString::fromStdString(folder.string())));
  shown->setProperty("selectedFile", url);
  QMetaObject::invokeMethod(shown, "accept");
  ASSERT_TRUE(process_events_until([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, std::optional<std::string>(file.string()));

  // Regression: the next dialog opened in the program's working folder, and in the German window
  // its buttons read "Open" and "Cancel". It opens where the file was chosen, in German.
  settle();
  window->choose_file("Kalibrierungsdatei auswählen", {"Orvane Kalibrierung (*.json)"}, [](std::optional<std::string>) {});
  settle();
  QObject* again = nullptr;
  for (QObject* o : window->window().findChildren<QObject*>()) {
    if (o->inherits("QQuickFileDialogImpl") && o->property("visible").toBool()) again = o;
  }
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->property("currentFolder").toUrl(), QUrl::fromLocalFile(QString::fromStdString(folder.string())));
  QStringList buttons;
  for (QQuickItem* item : all_items(qobject_cast<QQuickItem*>(again->property("contentItem").value<QObject*>()))) {
    if (item->inherits("QQuickAbstractButton") && item->isVisible()) buttons << item->property("text").toString();
  }
  for (QObject* o : again->findChildren<QObject*>()) {
    if (o->inherits("QQuickAbstractButton")) buttons << o->property("text").toString();
  }
  EXPECT_TRUE(buttons.contains("Abbrechen") || buttons.contains("&Abbrechen")) << buttons.join(", ").toStdString();
  std::filesystem::remove_all(folder);
}

// The WCAG contrast ratio of two opaque colours.
double contrast(const QColor& a, const QColor& b) {
  auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  auto luminance = [&](const QColor& c) {
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// Regression: the file dialog's folder bar was white behind near-white crumbs (1.1 : 1), the
// current folder unreadable. The bar is dark like the rest of the dialog, its crumbs readable.
TEST(QmlTypes, TheFileDialogsFolderBarFollowsTheDarkPalette) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "orv-qml-types-bar";
  std::filesystem::create_directories(folder);
  auto window = make_window();
  ASSERT_TRUE(window);
  window->state().write_signed_in(true);
  show_at(*window, 1000, 700);
  window->choose_file("Kalibrierungsdatei auswählen", {"Orvane Kalibrierung (*.json)"}, [](std::optional<std::string>) {});
  settle();
  QQuickItem* bar = nullptr;
  for (QObject* o : window->window().findChildren<QObject*>()) {
    if (o->inherits("QQuickFileDialogImpl")) {
      o->setProperty("currentFolder", QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    }
    if (o->inherits("QQuickFolderBreadcrumbBar")) bar = qobject_cast<QQuickItem*>(o);
  }
  ASSERT_NE(bar, nullptr);
  settle();
  const QRectF r = scene_rect(bar);
  const QImage shot = window->snapshot();
  // Behind the crumbs, right of the last one: the palette's base.
  const QColor behind = pixel(shot, int(r.right()) - 12, int(r.center().y()));
  EXPECT_TRUE(near(behind, "#111723"));
  int crumbs = 0;
  for (QQuickItem* item : all_items(bar)) {
    if (!item->inherits("QQuickButton") || !item->isVisible()) continue;
    ++crumbs;
    const QColor text = item->property("palette").value<QObject*>()->property("buttonText").value<QColor>();
    EXPECT_GE(contrast(text, behind), 4.5) << hex(text) << " on " << hex(behind);
  }
  EXPECT_GT(crumbs, 0);
  std::filesystem::remove_all(folder);
}

// A dialog that cannot be built (its QML modules missing) drops the callback unrun, which the
// worker reports as "Dateiauswahl konnte nicht geöffnet werden"; it was reported as a cancel.
TEST(QmlTypes, ADialogThatCannotBeBuiltIsNotACancel) {
  auto window = make_window();
  ASSERT_TRUE(window);
  show_at(*window, 1000, 700);
  // Only the window's own module stays importable; the dialog modules are not loaded yet.
  window->engine().setImportPathList({QStringLiteral("qrc:/qt/qml")});
  QQmlComponent check(&window->engine());
  check.setData("import QtQuick.Dialogs\nFileDialog {}\n", QUrl());
  if (!check.isError()) GTEST_SKIP() << "the dialog modules were loaded by an earlier test of this process";
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> alive = sentinel;
  bool answered = false;
  window->choose_file("Kalibrierungsdatei auswählen", {"Orvane Kalibrierung (*.json)"},
                      [&answered, sentinel](std::optional<std::string>) { answered = true; });
  sentinel.reset();
  settle();
  EXPECT_FALSE(answered);
  EXPECT_TRUE(alive.expired()) << "the callback is still held";
}

}  // namespace
}  // namespace orv::main_window
