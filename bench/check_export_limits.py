"""Reads a workbook that bench/export_scale wrote, part by part, and checks it against Excel's
limits: no sheet past 1,048,576 rows, no cell past 32,767 UTF-16 code units, every sheet with its
header, frozen pane and filter, and every listing exactly once over the combined sheets and once
over the country sheets (told apart by their listing addresses, column Q). Prints a line per sheet
and the time the reading took; exits with 1 when a check fails.
  check_export_limits.py FILE N"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "readers"))
from read_xlsx_parts import read_workbook  # noqa: E402

MAX_ROWS = 1_048_576
MAX_UNITS = 32_767


def main():
    path, n = sys.argv[1], int(sys.argv[2])
    t0 = time.monotonic()
    sheets = read_workbook(path, "Q")["sheets"]
    seconds = time.monotonic() - t0
    failures = []
    combined, countries = [], []
    for s in sheets:
        print(f"  {s['name']:<24} {s['rows']:>9,} rows  longest cell {s['maxUnits']:>6,} units  "
              f"filter {s['autoFilter']}")
        if s["rows"] > MAX_ROWS:
            failures.append(f"{s['name']}: {s['rows']} rows")
        if s["maxUnits"] > MAX_UNITS:
            failures.append(f"{s['name']}: a cell of {s['maxUnits']} units")
        if not s["rowsInOrder"]:
            failures.append(f"{s['name']}: rows or cells out of order")
        frame = (s["pane"] or {}).get("state") == "frozen" and s["autoFilter"] == f"A1:S{s['rows']}" \
            and s["headerStyles"] and set(s["headerStyles"]) == {"1"}
        if not frame:
            failures.append(f"{s['name']}: header, frozen pane or filter missing")
        (combined if s["name"].startswith("All countries") else countries).extend(s["column"])
    for what, urls in (("combined sheets", combined), ("country sheets", countries)):
        if len(urls) != n or len(set(urls)) != n:
            failures.append(f"{what}: {len(urls)} rows, {len(set(urls))} distinct listings, not {n}")
    if set(combined) != set(countries):
        failures.append("the combined and the country sheets hold different listings")
    print(f"  {len(sheets)} sheets, read in {seconds:.1f} s")
    for f in failures:
        print("FAILED:", f)
    sys.exit(1 if failures else 0)


main()
