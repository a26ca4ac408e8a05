#!/usr/bin/env python3
"""Prints what a spreadsheet reader finds in an .xlsx file, for tests that check exports.

One line per worksheet and one per cell holding a value, fields separated by tabs:
  SHEET  name  frozen-cell (the top left cell that scrolls, "-" when nothing is frozen)
  CELL   row  column  type  number-format  value
Rows and columns count from 1; the type is the reader's (str, int, float, bool, datetime,
time); the value is written as JSON (dates and times in ISO form).
"""
import datetime
import json
import sys

import openpyxl

workbook = openpyxl.load_workbook(sys.argv[1])
for sheet in workbook.worksheets:
    print("SHEET\t%s\t%s" % (sheet.title, sheet.freeze_panes or "-"))
    for row in sheet.iter_rows():
        for cell in row:
            if cell.value is None:
                continue
            value = cell.value
            if isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
                value = value.isoformat()
            print("CELL\t%d\t%d\t%s\t%s\t%s" % (cell.row, cell.column, type(cell.value).__name__,
                                               cell.number_format,
                                               json.dumps(value, ensure_ascii=False)))
