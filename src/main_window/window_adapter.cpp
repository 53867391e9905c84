/*
 * Carries values between the controller's variant types and the window's RootState, addressing
 * properties and signals by name through Qt's meta-object system. WindowPortAdapter posts work to
 * the window, where a short-lived RootStateView wraps the state for that one call. The view sorts
 * each write into pictures, rows models or plain properties and turns callback names into signal
 * emissions. Handlers live in CallbackHandlers, outside the view, so they remain when the view is
 * gone. Names that cannot be written or raised go to stderr instead of stopping the program.
 */
#include "main_window/window_adapter.h"

#include "main_window/main_window.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaMethod>
#include <QMetaProperty>

#include <cstdio>
#include <set>
#include <string>

namespace orv::main_window {
namespace {

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Reports a name the root state does not have, once per name.
void report_unknown(std::string_view kind, std::string_view name) {
  // Shared by all views for the life of the process. The kind is part of the key, so one name can
  // be reported once as a property and once as a callback.
  static std::set<std::string> reported;
  if (!reported.insert(std::string(kind) + ":" + std::string(name)).second) return;
  std::fprintf(stderr, "window: no %.*s named %.*s\n", static_cast<int>(kind.size()), kind.data(),
               static_cast<int>(name.size()), name.data());
}

// Turns one controller row into the map RowsModel stores. Pictures go to the image store and leave
// just their URL in the cell; other cells become plain variants.
QVariantMap row_cells(RootState& state, const QString& model, int index,
                      const ui_controller::Row& row) {
  QVariantMap cells;
  for (const auto& [role, cell] : row.cells) {
    const QString key = QString::fromStdString(role);
    if (const auto* picture = std::get_if<ui_controller::Picture>(&cell)) {
      // The role "overlay" in row 1 of saved_view_rows would be stored as
      // "saved_view_rows.1.overlay", the form RootState documents for row pictures.
      const QString name = QStringLiteral("%1.%2.%3").arg(model).arg(index).arg(key);
      // A row's pictures (the saved calibration's views) show on one page only: a file's bytes
      // stay as they are until the page asks for them.
      if (picture->file && !picture->file->empty()) {
        state.images()->put_file(name, QByteArray(reinterpret_cast<const char*>(picture->file->data()),
                                                  static_cast<qsizetype>(picture->file->size())));
      } else {
        state.images()->put(name, to_image(*picture));
      }
      cells.insert(key, state.image_url(name));
    } else {
      cells.insert(key, std::visit([](const auto& v) -> QVariant {
                          using V = std::decay_t<decltype(v)>;
                          if constexpr (std::is_same_v<V, std::string>) return QString::fromStdString(v);
                          else if constexpr (std::is_same_v<V, ui_controller::Picture>) return {};
                          else return QVariant::fromValue(v);
                        }, cell));
    }
  }
  return cells;
}

}  // namespace

// Encoded file bytes take precedence over raw pixels. Data that does not decode, or a pixel buffer
// that is too short, gives a null image, which set_image treats as clearing the picture.
QImage to_image(const ui_controller::Picture& picture) {
  if (picture.empty()) return {};
  if (picture.file && !picture.file->empty()) {
    const QImage decoded = QImage::fromData(picture.file->data(), static_cast<int>(picture.file->size()));
    return decoded.isNull() ? QImage() : decoded.convertToFormat(QImage::Format_RGB888);
  }
  // Three bytes per pixel, so 1280 x 720 needs 2,764,800 bytes. The cast comes first so that the
  // product is computed in size_t rather than int.
  const auto bytes_needed = static_cast<std::size_t>(picture.width) * picture.height * 3;
  if (picture.rgb->size() < bytes_needed) return {};
  // The explicit stride is needed because the rows are packed, while QImage otherwise expects each
  // row to start on a 4-byte boundary: at width 1281 that is 3843 against 3844 bytes.
  QImage view(picture.rgb->data(), picture.width, picture.height, picture.width * 3,
              QImage::Format_RGB888);
  // The view merely borrows the picture's buffer; the deep copy lets the image outlive it.
  return view.copy();
}

QVariant to_variant(const ui_controller::Value& value) {
  return std::visit(
      [](const auto& v) -> QVariant {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<V, std::string>) {
          return QString::fromStdString(v);
        } else if constexpr (std::is_same_v<V, ui_controller::StringList>) {
          QStringList list;
          for (const std::string& s : v) list << QString::fromStdString(s);
          return list;
        } else if constexpr (std::is_same_v<V, ui_controller::Rows> ||
                             std::is_same_v<V, ui_controller::Picture>) {
          // Neither fits in a plain property. RootStateView::set sends them to the rows models and
          // the image store before it gets here.
          return {};
        } else {
          return QVariant::fromValue(v);
        }
      },
      value);
}

// Goes by the exact stored type. Float widens to double, and a type not listed, including an
// invalid variant, becomes monostate.
ui_controller::Value from_variant(const QVariant& value) {
  switch (value.metaType().id()) {
    case QMetaType::Bool:
      return value.toBool();
    case QMetaType::Int:
      return value.toInt();
    case QMetaType::Double:
    case QMetaType::Float:
      return value.toDouble();
    case QMetaType::QString:
      return value.toString().toStdString();
    case QMetaType::QColor:
      // A colour travels as text of the form "#rrggbb", so its alpha is dropped.
      return value.value<QColor>().name().toStdString();
    case QMetaType::QStringList: {
      ui_controller::StringList list;
      for (const QString& s : value.toStringList()) list.push_back(s.toStdString());
      return list;
    }
    default:
      return std::monostate{};
  }
}

// A later handler for the same callback replaces the earlier one.
void CallbackHandlers::set(const std::string& callback, ui_controller::WindowView::Handler handler) {
  handlers_[callback] = std::move(handler);
}

void CallbackHandlers::run(const std::string& callback, RootState& state,
                           const std::vector<ui_controller::Value>& arguments) {
  auto it = handlers_.find(callback);
  if (it == handlers_.end() || !it->second) return;
  // A copy: the handler may replace itself.
  ui_controller::WindowView::Handler handler = it->second;
  // This view has no file dialog, so choose_file called through it answers nullopt at once. It
  // does carry this registry, so a handler can register others. It ends with the call, and the
  // handler must not keep a reference to it.
  RootStateView view(state, {}, this);
  handler(view, arguments);
}

RootStateView::RootStateView(RootState& state, FileDialog file_dialog, CallbackHandlers* handlers)
    : state_(state), file_dialog_(std::move(file_dialog)), handlers_(handlers) {}

std::optional<ui_controller::Picture> RootStateView::load_picture(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  // Decoded once, so that a file that does not load gives no picture.
  const QImage image = QImage::fromData(bytes);
  if (image.isNull()) return std::nullopt;
  // Keeps the encoded bytes and no pixels; to_image decodes them again when the picture is shown.
  // The size comes from the trial decode.
  return ui_controller::Picture{image.width(), image.height(), nullptr,
                                std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end())};
}

// Without a registry the handler is dropped silently.
void RootStateView::set_handler(std::string_view callback, Handler handler) {
  if (handlers_ != nullptr) handlers_->set(std::string(callback), std::move(handler));
}

void RootStateView::quit() { QCoreApplication::quit(); }

// Rows come back as Rows, a picture property as its URL string, and an unknown name as monostate
// without a report.
ui_controller::Value RootStateView::get(std::string_view property) const {
  const QString name = qs(property);
  if (RowsModel* model = state_.rows(name)) {
    ui_controller::Rows rows;
    for (const QVariantMap& cells : model->rows()) {
      ui_controller::Row row;
      // Walking the model's roles instead of the map gives cells in role order and leaves out
      // entries under unknown roles. Missing cells and those of other types are skipped, so a
      // returned row can be shorter than the role list.
      for (const QByteArray& role : model->roles()) {
        const ui_controller::Value v = from_variant(cells.value(QString::fromLatin1(role)));
        ui_controller::Cell cell;
        if (const bool* b = std::get_if<bool>(&v)) cell = *b;
        else if (const int* i = std::get_if<int>(&v)) cell = *i;
        else if (const double* d = std::get_if<double>(&v)) cell = *d;
        else if (const std::string* s = std::get_if<std::string>(&v)) cell = *s;
        else continue;
        row.cells.emplace_back(role.toStdString(), std::move(cell));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }
  const QByteArray key = name.toLatin1();
  if (state_.metaObject()->indexOfProperty(key.constData()) < 0) return std::monostate{};
  return from_variant(state_.property(key.constData()));
}

// Pictures and rows must be tested first: their properties have no setter and would otherwise be
// reported as not writable. A value of the wrong kind clears the picture or empties the model.
void RootStateView::set(std::string_view property, ui_controller::Value value) {
  const QString name = qs(property);
  if (state_.is_image(name)) {
    const auto* picture = std::get_if<ui_controller::Picture>(&value);
    state_.set_image(name, picture != nullptr ? to_image(*picture) : QImage());
    return;
  }
  if (RowsModel* model = state_.rows(name)) {
    QList<QVariantMap> rows;
    if (const auto* given = std::get_if<ui_controller::Rows>(&value)) {
      for (std::size_t i = 0; i < given->size(); ++i) {
        // The row's position becomes part of its picture names, so a picture is stored under its
        // new place when rows move.
        rows << row_cells(state_, name, static_cast<int>(i), (*given)[i]);
      }
    }
    model->set_rows(rows);
    return;
  }
  const QByteArray key = name.toLatin1();
  const int index = state_.metaObject()->indexOfProperty(key.constData());
  if (index < 0 || !state_.metaObject()->property(index).isWritable()) {
    report_unknown("writable property", property);
    return;
  }
  QMetaProperty meta = state_.metaObject()->property(index);
  QVariant v = to_variant(value);
  // Converts to the declared type first, so an int 2 can fill a double property as 2.0. The write
  // runs the generated setter, which signals and recomputes only if the value differs.
  if (!v.convert(meta.metaType()) || !meta.write(&state_, v)) report_unknown("value for", property);
}

// Raises the RootState signal that matches both name and argument count.
void RootStateView::invoke(std::string_view callback, std::vector<ui_controller::Value> arguments) {
  const QString name = qs(callback);
  const QMetaObject* meta = state_.metaObject();
  // Starting at methodOffset() leaves out the signals inherited from QObject.
  for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
    QMetaMethod method = meta->method(i);
    if (method.methodType() != QMetaMethod::Signal || method.name() != name.toLatin1() ||
        method.parameterCount() != static_cast<int>(arguments.size())) {
      continue;
    }
    QVariantList values;
    for (std::size_t a = 0; a < arguments.size(); ++a) {
      QVariant v = to_variant(arguments[a]);
      // The meta-call compares argument type names with the signature, so each value must have
      // exactly the parameter's type. One failed conversion cancels the whole emission.
      if (!v.convert(method.parameterMetaType(static_cast<int>(a)))) {
        report_unknown("arguments for", callback);
        return;
      }
      values << v;
    }
    // These hold bare pointers into `values`, which therefore has to stay alive and unchanged
    // until the invoke returns. The window's callbacks take at most three arguments, so four slots
    // are enough; unused ones stay empty.
    QGenericArgument args[4];
    for (int a = 0; a < values.size() && a < 4; ++a) {
      args[a] = QGenericArgument(values[a].typeName(), values[a].constData());
    }
    // A direct call: the signal is emitted on the current thread before this returns.
    method.invoke(&state_, Qt::DirectConnection, args[0], args[1], args[2], args[3]);
    return;
  }
  report_unknown("callback", callback);
}

void RootStateView::choose_file(std::string title, std::vector<std::string> name_filters,
                                std::function<void(std::optional<std::string>)> chosen) {
  if (!file_dialog_) {
    // `chosen` is called even without a dialog, so the caller gets an answer, the same nullopt
    // that stands for no file.
    chosen(std::nullopt);
    return;
  }
  file_dialog_(std::move(title), std::move(name_filters), std::move(chosen));
}

WindowPortAdapter::WindowPortAdapter(std::function<void(std::function<void(MainWindow&)>)> post,
                                     std::shared_ptr<const std::atomic<bool>> window_alive)
    : post_(std::move(post)), window_alive_(std::move(window_alive)) {}

void WindowPortAdapter::post(std::function<void(ui_controller::WindowView&)> work) {
  // The view is built when the posted work runs, not when it is queued, because only then is the
  // window at hand. `work` is moved into the closure to outlive this call.
  post_([work = std::move(work)](MainWindow& window) {
    RootStateView view(
        window.state(),
        [&window](std::string title, std::vector<std::string> filters,
                  std::function<void(std::optional<std::string>)> chosen) {
          window.choose_file(std::move(title), std::move(filters), std::move(chosen));
        },
        &window.handlers());
    work(view);
  });
}

// A missing flag counts as a closed window. The answer holds for the moment of the call only.
bool WindowPortAdapter::accepting() const { return window_alive_ && window_alive_->load(); }

}  // namespace orv::main_window
