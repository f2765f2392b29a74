#!/usr/bin/python3
"""Reads an .xls workbook with xlrd, a reader independent of the office that wrote it, and prints
it as JSON: each sheet's size, the heights its rows have, its first rows cell by cell (all rows unless --rows N) and any cells
named by reference ("a1", "g36"), each cell as [xlrd cell type, value as text, its number format]."""

import json
import re
import sys

import xlrd


def cell(book, sheet, row, column):
    if row >= sheet.nrows or column >= sheet.ncols:
        return [xlrd.XL_CELL_EMPTY, "", ""]
    value = sheet.cell_value(row, column)
    number_format = book.format_map[book.xf_list[sheet.cell_xf_index(row, column)].format_key].format_str
    return [sheet.cell_type(row, column), value if isinstance(value, str) else repr(value), number_format]


def main():
    args = sys.argv[1:]
    rows = None
    if len(args) >= 2 and args[0] == "--rows":
        rows = int(args[1])
        args = args[2:]
    path, references = args[0], args[1:]
    book = xlrd.open_workbook(path, formatting_info=True)
    sheets = []
    for sheet in book.sheets():
        shown = sheet.nrows if rows is None else min(rows, sheet.nrows)
        named = {}
        for reference in references:
            match = re.fullmatch(r"([a-z]+)([0-9]+)", reference)
            column = 0
            for letter in match.group(1):
                column = column * 26 + ord(letter) - ord("a") + 1
            named[reference] = cell(book, sheet, int(match.group(2)) - 1, column - 1)
        sheets.append({
            "name": sheet.name,
            "rows": sheet.nrows,
            "columns": sheet.ncols,
            "row_heights": sorted({info.height for info in sheet.rowinfo_map.values()}),
            "cells": [[cell(book, sheet, r, c) for c in range(sheet.ncols)] for r in range(shown)],
            "named": named,
        })
    json.dump({"sheets": sheets}, sys.stdout)


if __name__ == "__main__":
    main()
