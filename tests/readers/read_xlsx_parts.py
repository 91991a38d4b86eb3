"""Reads a workbook export part by part, as Excel meets it, and prints what counts against Excel's
limits, as JSON. openpyxl and LibreOffice accept cells longer than Excel holds, and a sheet cut at
Excel's last row still opens, so these figures come from the written parts themselves.

The archive is read with zipfile (which checks every part's CRC), the workbook part for the sheet
names and filter names, its relationships for each sheet's part, and each worksheet part streamed
through ElementTree. Per sheet, in workbook order:
  name, part, filterName: the sheet's entry and its _xlnm._FilterDatabase text
  pane: the frozen pane's attributes; autoFilter: the filter's range
  rows: the number of row elements; rowsInOrder: whether they are numbered 1, 2, 3... and every
    cell's reference names its own row, its columns from left to right
  maxUnits: the longest cell value in UTF-16 code units
  header: row 1's texts by column (A to S, null for no cell); headerStyles: its cells' styles
  column: the values of the column named by the second argument (default C) in rows 2 on, null
    for no cell
Usage: read_xlsx_parts.py FILE [COLUMN]"""
import json
import sys
import xml.etree.ElementTree as ET
from xml.parsers import expat
import zipfile

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
PKG_REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"
# The worksheet's elements as expat names them: the namespace, a space, the local name.
ROW, CELL, TEXT, VALUE, PANE, FILTER = (MAIN[1:-1] + " " + n for n in ("row", "c", "t", "v", "pane", "autoFilter"))


def column_number(letters):
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - ord("A") + 1
    return n


# Column letters A to ZZ and their numbers.
LETTERS = [chr(ord("A") + i) for i in range(26)]
COLUMNS = {a: column_number(a) for a in LETTERS + [a + b for a in LETTERS for b in LETTERS]}


class SheetReader:
    """Reads one worksheet part with expat, a row at a time: a sheet of a million rows takes a few
    seconds and little memory (ElementTree builds an object per element)."""

    def __init__(self, wanted):
        self.wanted = wanted
        self.out = {"pane": None, "autoFilter": None, "rows": 0, "rowsInOrder": True, "maxUnits": 0,
                    "header": None, "headerStyles": [], "column": []}
        self.row = 0  # the open row's number, as counted
        self.row_text = ""  # the same as its reference writes it
        self.texts = None  # the open row's values by column
        self.last = 0  # the open row's last column so far
        self.column = 0  # the open cell's column; 0 for none, or a cell out of place
        self.style = None
        self.value = None  # the open cell's text so far, None for no t or v
        self.pieces = None  # the open t or v element's character data
        self.max_units = 0
        self.in_order = True

    def start(self, name, attrs):
        if name == CELL:
            letters = attrs.get("r", "")
            column = 0
            if letters.endswith(self.row_text):
                column = COLUMNS.get(letters[:-len(self.row_text)], 0)
            if column <= self.last:
                self.in_order = False
                column = 0
            else:
                self.last = column
            self.column, self.style, self.value = column, attrs.get("s"), None
        elif name == TEXT or name == VALUE:
            self.pieces = []
        elif name == ROW:
            self.row += 1
            self.row_text = str(self.row)
            if attrs.get("r") != self.row_text:
                self.in_order = False
            self.texts = [None] * 19
            self.last = 0
        elif name == PANE:
            self.out["pane"] = dict(attrs)
        elif name == FILTER:
            self.out["autoFilter"] = attrs.get("ref")

    def characters(self, data):
        if self.pieces is not None:
            self.pieces.append(data)

    def end(self, name):
        if name == TEXT or name == VALUE:
            text = "".join(self.pieces)
            self.value = text if self.value is None else self.value + text
            self.pieces = None
        elif name == CELL:
            if self.value is None or self.column == 0:
                return
            length = len(self.value)
            if not self.value.isascii():  # two units for a character beyond U+FFFF
                length = len(self.value.encode("utf-16-le")) // 2
            if length > self.max_units:
                self.max_units = length
            if self.column <= 19:
                self.texts[self.column - 1] = self.value
            if self.row == 1:
                self.out["headerStyles"].append(self.style)
        elif name == ROW:
            if self.row == 1:
                self.out["header"] = self.texts
            else:
                self.out["column"].append(self.texts[self.wanted - 1])

    def result(self):
        self.out.update(rows=self.row, rowsInOrder=self.in_order, maxUnits=self.max_units)
        return self.out


def read_sheet(stream, wanted):
    reader = SheetReader(wanted)
    parser = expat.ParserCreate(namespace_separator=" ")
    parser.buffer_text = True
    parser.StartElementHandler = reader.start
    parser.EndElementHandler = reader.end
    parser.CharacterDataHandler = reader.characters
    parser.ParseFile(stream)
    return reader.result()


def read_workbook(path, column="C"):
    """The figures above for every sheet of the workbook at path, as {"sheets": [...]}."""
    wanted = column_number(column)
    with zipfile.ZipFile(path) as zf:
        book = ET.fromstring(zf.read("xl/workbook.xml"))
        rels = ET.fromstring(zf.read("xl/_rels/workbook.xml.rels"))
        targets = {r.get("Id"): r.get("Target") for r in rels.iter(PKG_REL + "Relationship")}
        filters = {}
        for d in book.iter(MAIN + "definedName"):
            if d.get("name") == "_xlnm._FilterDatabase":
                filters[int(d.get("localSheetId"))] = d.text
        sheets = []
        for i, s in enumerate(book.iter(MAIN + "sheet")):
            part = "xl/" + targets[s.get(REL + "id")]
            with zf.open(part) as stream:
                sheet = read_sheet(stream, wanted)
            sheets.append({"name": s.get("name"), "part": part, "filterName": filters.get(i), **sheet})
    return {"sheets": sheets}


if __name__ == "__main__":
    # dumps, not dump: dump encodes in Python, piece by piece, ten times slower on a big sheet.
    sys.stdout.write(json.dumps(read_workbook(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "C"),
                                ensure_ascii=False))
