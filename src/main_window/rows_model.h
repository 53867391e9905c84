// RowsModel: a list model of rows with fixed named roles (one cell per role), for the root
// state's rows properties. set_rows keeps the instances of an unchanged row count (it reports
// changed rows only), so a delegate under the pointer survives an update of its own row.
// UI thread only.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QVariantMap>

namespace orv::main_window {

class RowsModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  RowsModel(QList<QByteArray> roles, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(rows_.size()); }
  const QList<QByteArray>& roles() const { return roles_; }
  // Row `row`, or an empty map outside the list.
  Q_INVOKABLE QVariantMap get(int row) const;
  const QList<QVariantMap>& rows() const { return rows_; }

  // Replaces every row; cells of unknown roles are ignored, missing ones read as invalid.
  void set_rows(const QList<QVariantMap>& rows);
  // Replaces one cell of one row (nothing outside the list or for an unknown role).
  void set_cell(int row, const QByteArray& role, const QVariant& value);

 signals:
  void countChanged();

 private:
  QList<QByteArray> roles_;
  QList<QVariantMap> rows_;
};

}  // namespace orv::main_window
