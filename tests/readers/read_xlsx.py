"""Opens a workbook export with openpyxl and prints what a spreadsheet user would see, as JSON:
one object per sheet in order with its name, frozen pane, filter range, column widths, the
header's font and fill, and every row's cell values and cell types."""
import json
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1])
sheets = []
for ws in book.worksheets:
    header = ws["A1"]
    rows, types = [], []
    for row in ws.iter_rows():
        rows.append([c.value for c in row])
        types.append("".join(c.data_type if c.value is not None else "-" for c in row))
    sheets.append({
        "name": ws.title,
        "freeze": ws.freeze_panes,
        "filter": ws.auto_filter.ref,
        "widths": [ws.column_dimensions[openpyxl.utils.get_column_letter(i)].width for i in range(1, 20)],
        "headerBold": bool(header.font.b),
        "headerFill": [header.fill.fill_type, header.fill.fgColor.rgb],
        "rows": rows,
        "types": types,
    })
json.dump(sheets, sys.stdout, ensure_ascii=False)
