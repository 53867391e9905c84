// ImageStore: the pictures of the root state by key ("camera_image_1",
// "saved_view_rows.0.raw"), each with a revision that changes with every new picture, so that
// the URL "image://root/<key>/<revision>" names one picture ("…/<revision>/clip/x,y,w,h" a
// rectangle of it, in picture pixels). The screens load them through RootImageProvider, which
// the QML engine may call from its loader threads; the store is therefore locked. RootState
// writes it on the UI thread. A picture stored as its file's bytes is decoded each time it is
// asked for.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>
#include <QString>

#include <memory>

namespace orv::main_window {

class ImageStore {
 public:
  // Stores `image` under `key` (a null image removes it); returns the picture's URL, "" when
  // removed.
  QString put(const QString& key, const QImage& image);
  // Stores the bytes of a picture file (PNG, JPEG) under `key`, for a picture that is seldom
  // shown: it then holds a fraction of its pixels' memory. Empty bytes remove it.
  QString put_file(const QString& key, const QByteArray& file);
  // The URL of the current picture of `key`, "" when there is none.
  QString url(const QString& key) const;
  // The picture a URL's id ("<key>/<revision>") names; a null image when it was replaced or
  // removed since, or when its file's bytes do not decode.
  QImage take_for(const QString& id) const;
  QImage get(const QString& key) const;

 private:
  struct Entry {
    QImage image;
    QByteArray file;  // instead of the image
    quint64 revision = 0;

    QImage picture() const { return file.isEmpty() ? image : QImage::fromData(file); }
  };
  QString store(const QString& key, Entry entry);
  mutable QMutex mutex_;
  QHash<QString, Entry> entries_;
  quint64 next_revision_ = 1;
};

class RootImageProvider : public QQuickImageProvider {
 public:
  explicit RootImageProvider(std::shared_ptr<ImageStore> store);
  QImage requestImage(const QString& id, QSize* size, const QSize& requested_size) override;

 private:
  std::shared_ptr<ImageStore> store_;
};

}  // namespace orv::main_window
