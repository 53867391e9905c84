// Property macros of the root state. Each expands to a Q_PROPERTY with its getter, setter (or
// none), NOTIFY signal `<name>Changed` and storage; moc sees the expansion. Used only inside
// RootState, whose private hook `written(const char*)` runs after every change a setter makes.
#pragma once

// A stored property that the controller and the screens may write.
#define ORV_STATE(T, name, init)                                          \
  Q_PROPERTY(T name READ name WRITE write_##name NOTIFY name##Changed)      \
 public:                                                                  \
  const T& name() const { return name##_; }                               \
  void write_##name(const T& v) {                                           \
    if (name##_ == v) return;                                             \
    name##_ = v;                                                          \
    emit name##Changed();                                                 \
    written(#name);                                                       \
  }                                                                       \
  Q_SIGNAL void name##Changed();                                          \
                                                                          \
 private:                                                                 \
  T name##_ = init;

// A property computed from others; nobody writes it.
#define ORV_BINDING(T, name, init)                         \
  Q_PROPERTY(T name READ name NOTIFY name##Changed)        \
 public:                                                   \
  const T& name() const { return name##_; }                \
  Q_SIGNAL void name##Changed();                           \
                                                           \
 private:                                                  \
  T name##_ = init;

// A picture: the property is the image URL the screens show ("" without a picture); the
// controller sets the picture through set_image(#name, …).
#define ORV_IMAGE(name)                                              \
  Q_PROPERTY(QString name READ name NOTIFY name##Changed)            \
 public:                                                             \
  QString name() const { return image_url(QStringLiteral(#name)); }  \
  Q_SIGNAL void name##Changed();                                     \
                                                                     \
 private:

// A rows model: the list model object is constant, its rows change (set_rows(#name, …)).
#define ORV_ROWS(name)                                          \
  Q_PROPERTY(QObject* name READ name##_model CONSTANT)          \
 public:                                                        \
  QObject* name##_model() const { return rows_model(#name); }   \
                                                                \
 private:
