/*
 * Keeps pictures under keys and serves them to QML by URL. Storing gives a picture a new revision
 * and a new URL, which makes QML load it again; a request with an old revision gets a null image.
 * The lock guards just the table: entries are copied out cheaply, as Qt shares their data, and
 * decoding, clipping and scaling happen after it is released.
 */
#include "main_window/image_store.h"

#include <QMutexLocker>
#include <QRect>
#include <QStringList>

namespace orv::main_window {
namespace {

// "root" must equal the name under which the engine gets the provider.
QString make_url(const QString& key, quint64 revision) {
  return QStringLiteral("image://root/%1/%2").arg(key).arg(revision);
}

}  // namespace

QString ImageStore::put(const QString& key, const QImage& image) {
  return store(key, image.isNull() ? Entry{} : Entry{image, {}, 0});
}

QString ImageStore::put_file(const QString& key, const QByteArray& file) {
  return store(key, file.isEmpty() ? Entry{} : Entry{{}, file, 0});
}

// One counter serves all keys, so a key that is removed and stored again cannot get its old
// revision back: A gets 1, B 2, the next A 3.
QString ImageStore::store(const QString& key, Entry entry) {
  QMutexLocker lock(&mutex_);
  if (entry.image.isNull() && entry.file.isEmpty()) {
    entries_.remove(key);
    return {};
  }
  entry.revision = next_revision_++;
  const quint64 revision = entry.revision;
  entries_[key] = std::move(entry);
  return make_url(key, revision);
}

QString ImageStore::url(const QString& key) const {
  QMutexLocker lock(&mutex_);
  auto it = entries_.constFind(key);
  return it == entries_.constEnd() ? QString() : make_url(key, it->revision);
}

QImage ImageStore::take_for(const QString& id) const {
  // Splits at the last slash: "camera_image_1/7" gives key "camera_image_1" and revision 7. No
  // slash, or an empty key, gives a null image.
  const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
  if (slash <= 0) return {};
  const QString key = id.left(slash);
  bool ok = false;
  const quint64 revision = id.mid(slash + 1).toULongLong(&ok);
  Entry entry;
  {
    QMutexLocker lock(&mutex_);
    auto it = entries_.constFind(key);
    if (!ok || it == entries_.constEnd() || it->revision != revision) return {};
    entry = *it;  // shares the pixels or bytes; decoded outside the lock
  }
  return entry.picture();
}

QImage ImageStore::get(const QString& key) const {
  Entry entry;
  {
    QMutexLocker lock(&mutex_);
    entry = entries_.value(key);
  }
  return entry.picture();
}

RootImageProvider::RootImageProvider(std::shared_ptr<ImageStore> store)
    : QQuickImageProvider(QQuickImageProvider::Image), store_(std::move(store)) {}

QImage RootImageProvider::requestImage(const QString& id, QSize* size, const QSize& requested_size) {
  // "<key>/<revision>/clip/x,y,w,h" names that rectangle of the picture, cut off at its edges.
  const qsizetype clip_at = id.indexOf(QLatin1String("/clip/"));
  QImage image = store_->take_for(clip_at < 0 ? id : id.left(clip_at));
  if (clip_at >= 0 && !image.isNull()) {
    const QStringList parts = id.mid(clip_at + 6).split(QLatin1Char(','));
    int v[4] = {0, 0, 0, 0};
    bool ok = parts.size() == 4;
    for (int k = 0; ok && k < 4; ++k) v[k] = parts[k].toInt(&ok);
    // In a 100 x 80 picture, "90,70,20,20" is cut to 10 x 10; a rectangle fully outside gives a
    // null image.
    const QRect clip = ok ? QRect(v[0], v[1], v[2], v[3]).intersected(image.rect()) : QRect();
    image = clip.isEmpty() ? QImage() : image.copy(clip);
  }
  if (size != nullptr) *size = image.size();
  if (!image.isNull() && requested_size.width() > 0 && requested_size.height() > 0 &&
      requested_size != image.size()) {
    image = image.scaled(requested_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

}  // namespace orv::main_window
