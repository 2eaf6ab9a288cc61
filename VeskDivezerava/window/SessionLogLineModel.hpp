#pragma once
// The log sheet's rows as a Qt list model: the sheet's list view creates a
// row only while it is on screen, so a log of megabytes opens as fast as a
// short one. Rows are plain text; a range of them can be copied.

#include <QAbstractListModel>
#include <QString>

#include <string_view>

#include "VeskDivezerava/presentation/SessionLogLines.hpp"

namespace vesk {

class SessionLogLineModel final : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    // Shows `text` (appends keep the rows already made).
    void setText(std::string_view text);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Rows `first` to `last` joined by newlines.
    Q_INVOKABLE QString text(int first, int last) const;
    // Puts those rows on the clipboard.
    Q_INVOKABLE void copy(int first, int last) const;

private:
    SessionLogLines lines_;
    int rows_ = 0;
};

}  // namespace vesk
