#!/usr/bin/env python3
"""Generates the C++ source of the built-in string table from its data file.

    generate_string_table.py LocalizedStrings.txt StringTableData.cpp

The data file holds one section per key: "[Key]" and then "locale = text"
lines (the text is everything after "= ", taken as it stands). Every key
must have an enUS text; the generated table gives every key a text in every
locale, the enUS one where the section lists none. Sections keep their
order. Any line the format does not allow stops the build with its number.
"""

import sys

# The columns of a source entry, after its key.
COLUMNS = ["enUS", "csCZ", "deDE", "enGB", "esES", "esMX", "frFR", "itIT",
           "jaJP", "koKR", "plPL", "ptBR", "ptPT", "ruRU", "zhCN", "zhTW"]


class DataError(Exception):
    pass


def parse(lines):
    entries = []  # (key, {locale: text})
    keys = set()
    for number, raw in enumerate(lines, 1):
        line = raw.rstrip("\n").rstrip("\r")
        if not line.strip() or line.startswith("#"):
            continue
        if line.startswith("["):
            if not line.endswith("]") or len(line) < 3:
                raise DataError(f"line {number}: a key is written as [Key]")
            key = line[1:-1]
            if key in keys:
                raise DataError(f"line {number}: key {key} given twice")
            keys.add(key)
            entries.append((key, {}))
            continue
        if not entries:
            raise DataError(f"line {number}: text before the first key")
        locale, separator, text = line.partition(" =")
        if not separator or (text and not text.startswith(" ")):
            raise DataError(f"line {number}: expected 'locale = text'")
        if locale not in COLUMNS:
            raise DataError(f"line {number}: unknown locale {locale!r}")
        texts = entries[-1][1]
        if locale in texts:
            raise DataError(f"line {number}: {locale} given twice for {entries[-1][0]}")
        texts[locale] = text[1:]
    for key, texts in entries:
        if "enUS" not in texts:
            raise DataError(f"key {key} has no enUS text")
    return entries


def literal(text):
    out = ['"']
    for byte in text.encode("utf-8"):
        if byte in (0x22, 0x5C):
            out.append("\\" + chr(byte))
        elif 0x20 <= byte < 0x7F and byte != 0x3F:  # '?' is escaped: no trigraphs
            out.append(chr(byte))
        else:
            # Octal escapes end after three digits, whatever follows.
            out.append(f"\\{byte:03o}")
    out.append('"')
    return "".join(out)


def generate(entries):
    out = ["// Generated from LocalizedStrings.txt by generate_string_table.py; do not edit.",
           "",
           '#include "common/locale/StringTableSource.h"',
           "",
           "namespace Quillmar::App {",
           "namespace {",
           "",
           "constexpr StringTableSourceEntry kEntries[] = {"]
    for key, texts in entries:
        cells = [literal(texts.get(c, texts["enUS"])) for c in COLUMNS]
        out.append("    {" + literal(key) + ", {{" + ", ".join(cells) + "}}},")
    out += ["};",
            "",
            "}  // namespace",
            "",
            "std::span<const StringTableSourceEntry> StringTableSource()",
            "{",
            "    return kEntries;",
            "}",
            "",
            "}  // namespace Quillmar::App",
            ""]
    return "\n".join(out)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as data:
            entries = parse(data)
    except (DataError, UnicodeDecodeError) as error:
        print(f"{argv[1]}: {error}", file=sys.stderr)
        return 1
    text = generate(entries)
    with open(argv[2] + ".tmp", "w", encoding="utf-8") as out:
        out.write(text)
    import os
    os.replace(argv[2] + ".tmp", argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
