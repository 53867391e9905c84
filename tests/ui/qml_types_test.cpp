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

#include <filesystem>
#include <fstream>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

// A value for each required property a screen file declares, by its type.
QVariant value_for(MainWindow& window, const QString& type, const QString& name) {
  if (type == "RootState") return QVariant::fromValue(static_cast<QObject*>(&window.state()));
  if (type == "Item") return QVariant::fromValue(static_cast<QObject*>(window.window().contentItem()));
  if (type == "Window") return QVariant::fromValue(static_cast<QObject*>(&window.window()));
  if (type == "Flickable") return QVariant::fromValue(static_cast<QObject*>(item_named(window, "page_scroll")));
  if (type == "int" || type == "real") return 0;
  if (type == "bool") return name == "interactive";
  if (type == "string") return QStringLiteral("Eintrag");
  return QVariantList();
}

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

TEST(QmlTypes, EveryScreenFileOfTheWindowLoadsAndBuilds) {
  auto window = make_window();
  ASSERT_TRUE(window);
  window->state().write_signed_in(true);
  show_at(*window, 1280, 840);
  int files = 0;
  QDirIterator it(QStringLiteral(":/qt/qml/Orvane/Ui"), {QStringLiteral("*.qml")}, QDir::Files);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString name = QFileInfo(path).fileName();
    // The singletons are loaded by every screen that uses them.
    if (name == QLatin1String("Tr.qml") || name == QLatin1String("Keyboard.qml")) continue;
    SCOPED_TRACE(name.toStdString());
    ++files;
    QQmlComponent component(&window->engine(), QUrl(QStringLiteral("qrc") + path));
    ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
    ASSERT_TRUE(component.isReady());
    QVariantMap initial;
    const QMap<QString, QString> required = required_of(name);
    for (auto r = required.cbegin(); r != required.cend(); ++r) initial.insert(r.key(), value_for(*window, r.value(), r.key()));
    QObject* object = component.beginCreate(window->engine().rootContext());
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();
    component.setInitialProperties(object, initial);
    if (auto* item = qobject_cast<QQuickItem*>(object)) item->setParentItem(window->window().contentItem());
    component.completeCreate();
    EXPECT_FALSE(component.isError()) << component.errorString().toStdString();
    settle(0);
    delete object;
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
