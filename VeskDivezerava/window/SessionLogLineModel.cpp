/*
 * Serves a log's lines to a Qt view and announces only what changed. setText lets lines_ compare
 * the texts, then reports a reset, changed rows or added rows. rows_ is kept apart because lines_
 * already holds the new text while rowCount must still give the old count.
 */
#include "VeskDivezerava/window/SessionLogLineModel.hpp"

#include <QClipboard>
#include <QGuiApplication>

namespace vesk {

void SessionLogLineModel::setText(std::string_view text) {
    const auto change = lines_.update(text);
    if (change.reset) {
        beginResetModel();
        rows_ = static_cast<int>(change.rows);
        endResetModel();
        return;
    }
    // Going from 5 rows to 7 with row 4 the first changed, row 4 is refreshed here and rows 5 to 6
    // are inserted below.
    if (change.firstChanged < change.previousRows)
        emit dataChanged(index(static_cast<int>(change.firstChanged)), index(static_cast<int>(change.previousRows) - 1));
    if (change.rows > change.previousRows) {
        beginInsertRows({}, static_cast<int>(change.previousRows), static_cast<int>(change.rows) - 1);
        rows_ = static_cast<int>(change.rows);
        endInsertRows();
    }
}

int SessionLogLineModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

QVariant SessionLogLineModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_) return {};
    const std::string_view line = lines_.line(static_cast<std::size_t>(index.row()));
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

QHash<int, QByteArray> SessionLogLineModel::roleNames() const { return {{Qt::DisplayRole, "line"}}; }

QString SessionLogLineModel::text(int first, int last) const {
    // A negative row would become a huge index in the casts below.
    if (first < 0 || last < 0) return {};
    const std::string joined = lines_.joined(static_cast<std::size_t>(first), static_cast<std::size_t>(last));
    return QString::fromStdString(joined);
}

void SessionLogLineModel::copy(int first, int last) const {
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text(first, last));
}

}  // namespace vesk
