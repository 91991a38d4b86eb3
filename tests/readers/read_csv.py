"""Reads a CSV export with Python's csv module and prints what it holds as JSON:
{"bom": whether the file starts with a byte-order mark, "rows": the records as lists of texts}.
The field separator is the second argument, ";" when it is absent."""
import csv
import io
import json
import sys

# The module refuses fields over 128 KiB by default; the exports hold whatever a listing holds.
csv.field_size_limit(1 << 30)

with open(sys.argv[1], newline="", encoding="utf-8") as f:
    text = f.read()
bom = text.startswith("\ufeff")
delimiter = sys.argv[2] if len(sys.argv) > 2 else ";"
rows = list(csv.reader(io.StringIO(text[1:] if bom else text), delimiter=delimiter))
json.dump({"bom": bom, "rows": rows}, sys.stdout, ensure_ascii=False)
