"""The same 100,000 export rows as bench/export_bench.cpp, written by Python's csv module and by
openpyxl's write-only mode (a combined sheet and one per country), for comparison. Prints the
seconds each took and the size of what it wrote."""
import csv
import os
import sys
import tempfile
import time

import openpyxl

COUNTRIES = ["DE", "AT", "FR", "CH", "NL"]
HEADER = ["Country", "Directory", "Name", "Category", "Street", "Postcode", "City", "District", "Region",
          "Phone", "E-mail", "Website", "Rating", "Reviews", "Latitude", "Longitude", "Listing URL", "Keyword",
          "Searched location"]


def rows(n=100_000):
    out = []
    for i in range(n):
        reviews = i % 100
        out.append([COUNTRIES[i % 5], "Gelbe Seiten", f"Zahnarztpraxis Dr. Müller & Partner {i}", "Zahnarzt",
                    f"Hauptstraße {i % 200}", str(10000 + i % 90000), "Berlin", "", "", f"+49 30 {1000000 + i}",
                    f"praxis{i}@example.de", f"https://www.praxis-{i}.de", 4.5, reviews or None,
                    52.52 + i * 1e-6, 13.405, f"https://www.example.de/gsbiz/{i}", "Zahnarzt", "Berlin"])
    return out


def main():
    data = rows()
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "out.csv")
    start = time.perf_counter()
    with open(path, "w", newline="", encoding="utf-8-sig") as f:
        w = csv.writer(f, delimiter=";", lineterminator="\n")
        w.writerow(HEADER)
        for r in data:
            w.writerow(["" if v is None else str(v).replace(".", ",", 1) if isinstance(v, float) else v for v in r])
    csv_seconds = time.perf_counter() - start
    csv_mb = os.path.getsize(path) / 1e6

    path = os.path.join(folder, "out.xlsx")
    start = time.perf_counter()
    book = openpyxl.Workbook(write_only=True)
    groups = {}
    for r in data:
        groups.setdefault(r[0], []).append(r)
    for name, members in [("All countries", data)] + sorted(groups.items()):
        sheet = book.create_sheet(name)
        sheet.freeze_panes = "A2"
        sheet.append(HEADER)
        for r in members:
            sheet.append(r)
    book.save(path)
    xlsx_seconds = time.perf_counter() - start
    xlsx_mb = os.path.getsize(path) / 1e6
    print(f"python csv module: {csv_seconds:.2f} s for {csv_mb:.1f} MB")
    print(f"openpyxl write-only: {xlsx_seconds:.2f} s for {xlsx_mb:.1f} MB")


if __name__ == "__main__":
    sys.exit(main())
