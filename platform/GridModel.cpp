/*
 * Keeps a table of text rows for a Qt view, where grid column 0 holds the row titles and a fixed
 * grid row 0 supplies the column headers, so view positions run one behind grid positions. Text is
 * stored as given and converted to a QString when first shown. Ordinary row removals gather into
 * one pending run, which stays in m_rows until flushRemovals announces and erases it. Other edits
 * flush that run first, so that grid rows and stored rows match again. A change that shows or
 * hides the header resets the model.
 */
#include "GridModel.h"

#include <algorithm>

namespace platform {

// Out-of-range sizes are raised, rows to 0 and columns to 1, so columnCount() cannot go negative.
// Four grid columns give the view three.
GridModel::GridModel(int rows, int columns, QObject* parent)
    : QAbstractTableModel(parent)
    , m_columns(std::max(columns, 1)) // column 0 holds the row titles
{
    m_rows.resize(Index(std::max(rows, 0)), Row(Index(m_columns)));
}

const QString& GridModel::Shown(const Cell& cell)
{
    // A null shown means not yet converted, so code that changes a cell's text must null it or the
    // view keeps the old string.
    if (cell.shown.isNull() && !cell.text.empty())
        cell.shown = ToQString(cell.text);
    return cell.shown;
}

bool GridModel::contains(int row, int column) const
{
    return row >= 0 && row < gridRows() && column >= 0 && column < m_columns;
}

// Nothing here checks the range: row and column must already lie within the grid, as contains()
// tests.
void GridModel::setText(int row, int column, const Text& text)
{
    flushRemovals();
    Cell& cell = m_rows[Index(row)][Index(column)];
    cell.text = text;
    cell.shown = QString();
    if (row == 0 && headerRowShown()) {
        // The corner belongs to neither header's sections, so it has a signal of its own. Grid
        // column 3 of the header row is section 2.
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
    flushRemovals();
    Row row(Index(m_columns));
    row[0].text = title;
    const auto place = m_rows.begin() + at;
    const bool headerAfter = m_fixedRows > 0;
    // Inserting at 0 under a shown header makes the new row the header and pushes the old one into
    // the body, which a plain row insertion cannot express.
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
    if (headerAfter == headerRowShown() && row >= m_fixedRows) {
        // An ordinary row: announced with the run of removals it borders. Each endRemoveRows costs
        // the view's headers time in proportion to the rows left, so a grid emptied one
        // announcement a row would take time growing with the square of its rows.
        const int at = static_cast<int>(stored(row));
        // The run is counted in stored rows. With first 5 and count 2 it covers 5 and 6: removing
        // stored row 7 makes the count 3, and removing stored row 4 moves first to 4.
        if (m_pendingCount > 0 && at == m_pendingFirst + m_pendingCount) {
            ++m_pendingCount;
            return;
        }
        if (m_pendingCount > 0 && at == m_pendingFirst - 1) {
            --m_pendingFirst;
            ++m_pendingCount;
            return;
        }
        flushRemovals();
        // The flush has just erased the earlier run, so the grid row is again the stored index;
        // the value computed before it may be out of date.
        m_pendingFirst = row;
        m_pendingCount = 1;
        // One queued call is enough: it flushes whatever run is pending when it runs, and does
        // nothing if another method flushed earlier.
        if (!m_flushPosted) {
            m_flushPosted = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_flushPosted = false;
                    flushRemovals();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    flushRemovals();
    if (headerAfter != headerRowShown()) {
        // The fixed count drops with the row, so the row that follows becomes an ordinary one, not
        // the next header.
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

void GridModel::flushRemovals()
{
    if (m_pendingCount == 0)
        return;
    // Under a shown header, stored rows 5 to 7 are announced as view rows 4 to 6.
    const int first = m_pendingFirst - (headerRowShown() ? 1 : 0);
    beginRemoveRows(QModelIndex(), first, first + m_pendingCount - 1);
    const auto from = m_rows.begin() + m_pendingFirst;
    m_rows.erase(from, from + m_pendingCount);
    // Cleared before endRemoveRows, whose signal may call back into the model; a run still
    // recorded would be erased twice.
    m_pendingFirst = 0;
    m_pendingCount = 0;
    endRemoveRows();
}

void GridModel::clearCells()
{
    flushRemovals();
    for (Row& row : m_rows) {
        for (Cell& cell : row) {
            cell.text.clear();
            cell.shown.clear();
        }
    }
    // An empty table has no valid corner indexes to announce.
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
    flushRemovals();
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
    // Rows pending removal still count here, so the view's total changes only between
    // beginRemoveRows and endRemoveRows.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size()) - (headerRowShown() ? 1 : 0);
}

int GridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_columns - 1;
}

QVariant GridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return Shown(m_rows[viewed(index.row())][Index(index.column() + 1)]);
}

bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    flushRemovals();
    Cell& cell = m_rows[viewed(index.row())][Index(index.column() + 1)];
    cell.text = FromQString(value.toString());
    // What the cell shows is what it holds: a character GBK lacks shows as the "?" it became.
    cell.shown = QString();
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
        return Shown(m_rows[0][Index(section + 1)]);
    }
    if (section < 0 || viewed(section) >= m_rows.size())
        return {};
    return Shown(m_rows[viewed(section)][0]);
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

} // namespace platform
