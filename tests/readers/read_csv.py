"""Reads a CSV export with Python's csv module and prints what it holds as JSON:
{"bom": whether the file starts with a byte-order mark, "rows": the records as lists of texts}."""
import csv
import io
import json
import sys

with open(sys.argv[1], newline="", encoding="utf-8") as f:
    text = f.read()
bom = text.startswith("\ufeff")
rows = list(csv.reader(io.StringIO(text[1:] if bom else text), delimiter=";"))
json.dump({"bom": bom, "rows": rows}, sys.stdout, ensure_ascii=False)
