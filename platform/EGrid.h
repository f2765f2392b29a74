#pragma once

// The grid component: rows and columns addressed from 0 over all of them, row 0 the fixed header
// row, column 0 the fixed row-title column; every cell holds a text. The widget lives on the UI
// thread; the free functions below may be called from any thread (a worker's call runs on the UI
// thread through RunOnUiThread and is refused with ThreadStopped once its collection is stopped).

#include <optional>
#include <variant>
#include <vector>

#include <QTableView>

#include "Text.h"

class QAbstractButton;

namespace platform {

class GridHeader;
class GridModel;

using CellValue = std::variant<bool, Text>;

class EGrid : public QTableView
{
    Q_OBJECT

public:
    static constexpr int kDefaultRowHeight = 24;
    static constexpr int kDefaultColumnWidth = 60;

    // The design: `rows` rows (row 0 included) of `columns` columns, one fixed row and one fixed
    // column, every row and column at its default size.
    EGrid(int rows, int columns, QWidget* parent = nullptr);
    ~EGrid() override;

    // The operations, UI thread only; see the free functions for what each returns.
    void resetGrid();
    bool deleteGridRow(int row);
    bool setGridColumnWidth(int column, int width);
    int gridColumnWidth(int column) const;
    int gridRowHeight(int row) const;
    bool setCellText(int row, int column, const Text& value);
    bool insertGridRow(const Text& title, std::optional<int> position);
    CellValue cellData(int row, int column) const;
    // The text of a cell inside the grid, read where it is kept; null outside the grid.
    const Text* cellText(int row, int column) const;
    int gridRowCount() const;
    int gridColumnCount() const;
    int fixedRowCount() const;

protected:
    // Tab stays inside the grid, from cell to cell; Shift+Tab leaves it like any other component.
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncHeaderRow();
    void paintCorner();

    GridModel* m_model;
    GridHeader* m_rowHeader;    // shows row 0; its height is row 0's
    GridHeader* m_columnHeader; // shows column 0; its width is column 0's
    QAbstractButton* m_corner = nullptr;
    std::vector<int> m_savedWidths;
};

// Empties every cell, header row and title column included, and restores the design's fixed row,
// fixed column, row height and column width; the row and column counts stay.
void ResetGrid(EGrid& grid);
// False, changing nothing, for a row outside the grid; otherwise removes it (a fixed row lowers the
// fixed-row count) and gives true.
bool DeleteRow(EGrid& grid, int row);
// False for a column outside the grid or a negative width; 0 is a width like any other.
bool SetColumnWidth(EGrid& grid, int column, int width);
// The cell's text becomes `value` unchanged; false, changing nothing, for a cell outside the grid.
bool SetCellData(EGrid& grid, int row, int column, const Text& value);
// A row of empty cells titled `title` in column 0, at `position` when that lies from the fixed-row
// count to the last row, otherwise appended; as high as row 0. Always true.
bool InsertRow(EGrid& grid, const Text& title, std::optional<int> position = std::nullopt);
// The cell's text (a copy) inside the grid, `false` outside.
CellValue GetCellData(const EGrid& grid, int row, int column);
int RowCount(const EGrid& grid);
int ColumnCount(const EGrid& grid);
// -1 for a column outside the grid.
int ColumnWidth(const EGrid& grid, int column);
// -1 for a row outside the grid.
int RowHeight(const EGrid& grid, int row);

} // namespace platform
