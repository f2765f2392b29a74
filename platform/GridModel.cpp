#include "GridModel.h"

#include <algorithm>

namespace platform {

GridModel::GridModel(int rows, int columns, QObject* parent)
    : QAbstractTableModel(parent)
    , m_columns(std::max(columns, 1)) // column 0 holds the row titles
{
    m_rows.resize(Index(std::max(rows, 0)), Row(Index(m_columns)));
}

bool GridModel::contains(int row, int column) const
{
    return row >= 0 && row < gridRows() && column >= 0 && column < m_columns;
}

void GridModel::setText(int row, int column, const Text& text)
{
    Cell& cell = m_rows[Index(row)][Index(column)];
    cell.text = text;
    cell.shown = ToQString(text);
    if (row == 0 && headerRowShown()) {
        if (column == 0)
            Q_EMIT cornerChanged();
        else
            Q_EMIT headerDataChanged(Qt::Horizontal, column - 1, column - 1);
    } else if (column == 0) {
        Q_EMIT headerDataChanged(Qt::Vertical, modelRow(row), modelRow(row));
    } else {
        const QModelIndex at = index(modelRow(row), column - 1);
        Q_EMIT dataChanged(at, at, {Qt::DisplayRole, Qt::EditRole});
    }
}

template <typename Change> void GridModel::resetAround(Change change)
{
    // Only the rare change that moves row 0 into or out of the header resets the model; the
    // ordinary insert and removal stay incremental, which a grid of many rows needs.
    beginResetModel();
    change();
    endResetModel();
}

void GridModel::insertGridRow(int at, const Text& title)
{
    Row row(Index(m_columns));
    row[0].text = title;
    row[0].shown = ToQString(title);
    const auto place = m_rows.begin() + at;
    const bool headerAfter = m_fixedRows > 0;
    if (headerAfter != headerRowShown() || (headerRowShown() && at == 0)) {
        resetAround([&] { m_rows.insert(place, std::move(row)); });
        return;
    }
    const int first = modelRow(at);
    beginInsertRows(QModelIndex(), first, first);
    m_rows.insert(place, std::move(row));
    endInsertRows();
}

void GridModel::removeGridRow(int row)
{
    const int fixedAfter = row < m_fixedRows ? m_fixedRows - 1 : m_fixedRows;
    const bool headerAfter = fixedAfter > 0 && gridRows() > 1;
    if (headerAfter != headerRowShown()) {
        resetAround([&] {
            m_rows.erase(m_rows.begin() + row);
            m_fixedRows = fixedAfter;
        });
        return;
    }
    const int first = modelRow(row);
    beginRemoveRows(QModelIndex(), first, first);
    m_rows.erase(m_rows.begin() + row);
    m_fixedRows = fixedAfter;
    endRemoveRows();
}

void GridModel::clearCells()
{
    for (Row& row : m_rows) {
        for (Cell& cell : row) {
            cell.text.clear();
            cell.shown.clear();
        }
    }
    if (rowCount() > 0 && columnCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::DisplayRole, Qt::EditRole});
    if (columnCount() > 0)
        Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    if (rowCount() > 0)
        Q_EMIT headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
    Q_EMIT cornerChanged();
}

void GridModel::setFixedRows(int count)
{
    // The view shows one fixed row, as the header; no more is ever asked for.
    const int fixed = std::clamp(count, 0, 1);
    if (fixed == m_fixedRows)
        return;
    const bool headerAfter = fixed > 0 && !m_rows.empty();
    if (headerAfter == headerRowShown()) {
        m_fixedRows = fixed;
        return;
    }
    resetAround([&] { m_fixedRows = fixed; });
}

int GridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : gridRows() - (headerRowShown() ? 1 : 0);
}

int GridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_columns - 1;
}

QVariant GridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return shown(gridRow(index.row()), index.column() + 1);
}

bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    Cell& cell = m_rows[Index(gridRow(index.row()))][Index(index.column() + 1)];
    cell.text = FromQString(value.toString());
    // What the cell shows is what it holds: a character GBK lacks shows as the "?" it became.
    cell.shown = ToQString(cell.text);
    Q_EMIT dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal) {
        if (!headerRowShown() || section < 0 || section + 1 >= m_columns)
            return {};
        return shown(0, section + 1);
    }
    const int row = gridRow(section);
    if (section < 0 || row >= gridRows())
        return {};
    return shown(row, 0);
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

} // namespace platform
