#!/usr/bin/env python3
"""Builds web/keywords.json, the built-in keyword dictionary, from the column tables next to this script.

Each file columns/<key>.tsv holds one column of the dictionary: 95 lines "<English word><TAB><value>", in
dictionary order. The English word on every line only keys the row: it must equal the English word of the
same line in columns/en.tsv, so a line that slips out of place stops the build instead of shifting a whole
column onto the wrong trades. columns/osm.tsv holds the OpenStreetMap tag filters.

Usage (from anywhere; Python 3 standard library only, output is byte-for-byte deterministic):
    python3 scripts/keywords/build.py            # rewrite web/keywords.json
    python3 scripts/keywords/build.py --check    # exit 1 when web/keywords.json is not what the tables give
    python3 scripts/keywords/build.py --review fi  # print a column beside the English words for proofreading

The output is a JSON array of objects, pretty-printed with two spaces, UTF-8 without escapes, keys in KEYS
order (the order the application ships and the data test checks). The build also refuses tag filters that
do not fit the filter language read by the OpenStreetMap source, and warns about a word that appears in two
entries: the first entry wins every lookup, so the later one could never be reached by that word.
"""

import json
import pathlib
import re
import sys
import unicodedata

HERE = pathlib.Path(__file__).resolve().parent
COLUMNS = HERE / "columns"
OUTPUT = HERE.parent.parent / "web" / "keywords.json"

KEYS = ["fr", "de", "it", "es", "en", "nl", "pt", "nb", "sv", "da", "fi", "is", "fo", "pl", "cs", "sk", "ca",
        "osm", "hu", "ro", "bg", "el", "hr", "sl", "et", "lv", "lt"]

# One condition of a tag filter: key "=" value, key "~" pattern, or a bare key. Stricter than the reader
# (which turns anything unmatched into an existence test) so that a typo cannot slip through as a bare key.
CONDITION = re.compile(r"^[a-z_:]+([=~][a-z0-9_]+)?$")

# Words that deliberately stand in two entries; the earlier entry is the one a lookup finds.
SHARED_WORDS = {("is", "flutningar"), ("sv", "timmerman")}

FOLD = {"é": "e", "è": "e", "ê": "e", "ë": "e", "à": "a", "â": "a", "á": "a", "ä": "ae", "ö": "oe", "ó": "o",
        "ô": "o", "ü": "ue", "ú": "u", "ù": "u", "û": "u", "ß": "ss", "ç": "c", "í": "i", "î": "i", "ï": "i",
        "ñ": "n"}


def fold(text):
    """The comparison key the application uses for lookups."""
    return "".join(FOLD.get(c, c) for c in text.lower()).strip()


def read_column(key):
    path = COLUMNS / f"{key}.tsv"
    rows = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        parts = line.split("\t")
        if len(parts) != 2:
            sys.exit(f"{path}:{number}: expected '<English word><TAB><value>'")
        english, value = parts
        if value != value.strip() or not value or "  " in value:
            sys.exit(f"{path}:{number}: empty value or stray spaces: {value!r}")
        if unicodedata.normalize("NFC", value) != value:
            sys.exit(f"{path}:{number}: value is not in NFC form: {value!r}")
        rows.append((english, value))
    return rows


# The writing system each column must use; a letter from another script means a word of the wrong language
# or a look-alike typed on the wrong keyboard (Cyrillic "о" inside a Latin word).
SCRIPTS = {"bg": "CYRILLIC", "el": "GREEK"}


def check_script(key, line, value):
    script = SCRIPTS.get(key, "LATIN")
    for char in value:
        if char.isalpha() and not unicodedata.name(char, "").startswith(script):
            sys.exit(f"columns/{key}.tsv:{line}: {char!r} in {value!r} is not {script.lower()}")
    if key == "ro" and re.search("[şţŞŢ]", value):
        sys.exit(f"columns/ro.tsv:{line}: Romanian takes s and t with comma below, not cedilla: {value!r}")
    if key == "el" and re.search(r"σ\b", value):
        sys.exit(f"columns/el.tsv:{line}: final sigma must be ς: {value!r}")


def check_filter(line, text):
    for alternative in text.split("|"):
        conditions = alternative.split("&")
        if not all(CONDITION.match(c) for c in conditions):
            sys.exit(f"osm.tsv:{line}: malformed tag filter {text!r}")


def build():
    english = [word for word, _ in read_column("en")]
    columns = {}
    for key in KEYS:
        rows = read_column(key)
        words = [word for word, _ in rows]
        if len(words) != len(english):
            sys.exit(f"columns/{key}.tsv: {len(words)} lines, en.tsv has {len(english)}")
        for number, (word, want) in enumerate(zip(words, english), 1):
            if word != want:
                sys.exit(f"columns/{key}.tsv:{number}: row of {word!r} where en.tsv has {want!r}")
        columns[key] = [value for _, value in rows]
        if key != "osm":
            for number, value in enumerate(columns[key], 1):
                check_script(key, number, value)
    for number, text in enumerate(columns["osm"], 1):
        check_filter(number, text)

    seen = {}
    for index in range(len(english)):
        for key in KEYS:
            if key == "osm":
                continue
            word = fold(columns[key][index])
            first = seen.setdefault(word, (index, key))
            if first[0] != index and (key, word) not in SHARED_WORDS:
                print(f"warning: {key} {columns[key][index]!r} ({english[index]}) is already the "
                      f"{first[1]} word of {english[first[0]]!r}", file=sys.stderr)

    entries = [{key: columns[key][index] for key in KEYS} for index in range(len(english))]
    return json.dumps(entries, ensure_ascii=False, indent=2) + "\n"


def main(argv):
    if len(argv) == 3 and argv[1] == "--review":
        english = read_column("en")
        for (word, _), (_, value) in zip(english, read_column(argv[2])):
            print(f"{word:22} {value}")
        return 0
    text = build()
    if argv[1:] == ["--check"]:
        if OUTPUT.read_text(encoding="utf-8") != text:
            print(f"{OUTPUT} is out of date; run {sys.argv[0]}", file=sys.stderr)
            return 1
        return 0
    if argv[1:]:
        print(__doc__, file=sys.stderr)
        return 2
    OUTPUT.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
