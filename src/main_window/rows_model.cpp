/*
 * A list model whose rows are maps from role name to value, with role numbers counted up from
 * Qt::UserRole. Updates notify the attached views as narrowly as the change permits: an equal
 * value raises no signal, a changed row raises one dataChanged, and another row count resets the
 * model.
 */
#include "main_window/rows_model.h"

namespace orv::main_window {

RowsModel::RowsModel(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

int RowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant RowsModel::data(const QModelIndex& index, int role) const {
  // The inverse of roleNames(): Qt::UserRole + 2 reads the third role, while built-in roles such
  // as Qt::DisplayRole give a negative column and an invalid value.
  const int column = role - Qt::UserRole;
  if (!index.isValid() || index.row() >= rows_.size() || column < 0 || column >= roles_.size()) {
    return {};
  }
  return rows_[index.row()].value(QString::fromLatin1(roles_[column]));
}

QHash<int, QByteArray> RowsModel::roleNames() const {
  QHash<int, QByteArray> names;
  for (int i = 0; i < roles_.size(); ++i) names.insert(Qt::UserRole + i, roles_[i]);
  return names;
}

QVariantMap RowsModel::get(int row) const {
  if (row < 0 || row >= rows_.size()) return {};
  return rows_[row];
}

void RowsModel::set_rows(const QList<QVariantMap>& rows) {
  if (rows.size() != rows_.size()) {
    beginResetModel();
    rows_ = rows;
    endResetModel();
    emit countChanged();
    return;
  }
  // With three rows replaced by three, one of them different, just that row is signalled.
  for (int i = 0; i < rows.size(); ++i) {
    if (rows[i] == rows_[i]) continue;
    rows_[i] = rows[i];
    emit dataChanged(index(i), index(i));
  }
}

void RowsModel::set_cell(int row, const QByteArray& role, const QVariant& value) {
  if (row < 0 || row >= rows_.size() || !roles_.contains(role)) return;
  QVariantMap& cells = rows_[row];
  const QString key = QString::fromLatin1(role);
  if (cells.value(key) == value) return;
  cells.insert(key, value);
  emit dataChanged(index(row), index(row));
}

}  // namespace orv::main_window
