#!/usr/bin/env python3
"""Writes src/engine/LetterPairs.cpp: for each language the code page detector knows, its
lower-case alphabet and the cost in quarter bits of each letter following another (or starting
or ending a word), counted over the words of Debian's word lists and spelling dictionaries.

Run from the source root on a machine that has the word lists; the build and the tests use the
generated file only:
  apt-get install wngerman wfrench wspanish hunspell-it hunspell-pt-pt hunspell-sv hunspell-da \
    hunspell-nl hunspell-ru hunspell-el hunspell-tr aspell aspell-he hunspell-pl hunspell-cs \
    hunspell-sk hunspell-hu hunspell-hr hunspell-sl hunspell-ro hunspell-lt hunspell-lv myspell-et
"""
import math
import re
import subprocess
import sys
import unicodedata

HUNSPELL = "/usr/share/hunspell/"

# key, the Russian name shown by --info, where its words come from, written right to left.
LANGUAGES = [
    ("ru", "русский", [("hunspell", "ru_RU")], False),
    ("de", "немецкий", [("list", "/usr/share/dict/ngerman")], False),
    ("fr", "французский", [("list", "/usr/share/dict/french")], False),
    ("es", "испанский", [("list", "/usr/share/dict/spanish")], False),
    ("it", "итальянский", [("hunspell", "it_IT")], False),
    ("pt", "португальский", [("hunspell", "pt_PT")], False),
    ("nl", "нидерландский", [("hunspell", "nl_NL")], False),
    ("sv", "шведский", [("hunspell", "sv_SE")], False),
    ("da", "датский", [("hunspell", "da_DK")], False),
    ("pl", "польский", [("hunspell", "pl_PL")], False),
    ("cs", "чешский", [("hunspell", "cs_CZ")], False),
    ("sk", "словацкий", [("hunspell", "sk_SK")], False),
    ("hu", "венгерский", [("hunspell", "hu_HU")], False),
    ("hr", "хорватский", [("hunspell", "hr_HR")], False),
    ("sl", "словенский", [("hunspell", "sl_SI")], False),
    ("ro", "румынский", [("hunspell", "ro_RO")], False),
    ("el", "греческий", [("hunspell", "el_GR")], False),
    ("tr", "турецкий", [("hunspell", "tr_TR")], False),
    ("he", "иврит", [("aspell", "he")], True),
    ("lt", "литовский", [("hunspell", "lt_LT")], False),
    ("lv", "латышский", [("hunspell", "lv_LV")], False),
    ("et", "эстонский", [("hunspell", "et_EE")], False),
]

# Letters a language writes in two ways, as the DOS and Windows code pages have them: Romanian
# s and t with a comma below are the cedilla forms there; a Greek final sigma is a sigma (text in
# capitals has no final form).
FOLD = {"ș": "ş", "ț": "ţ", "ς": "σ"}

# A letter rarer than this share of a language's letters is no letter of its alphabet
# (loanwords); words that hold one are left out.
MIN_SHARE = 5e-5
# How much a pair seen rarely leans on how common its second letter is.
SMOOTHING = 8.0
MAX_COST = 255  # quarter bits


def hunspell_words(name):
    aff = open(HUNSPELL + name + ".aff", "rb").read()
    m = re.search(rb"^SET\s+(\S+)", aff, re.M)
    encoding = m.group(1).decode() if m else "iso8859-1"
    lines = open(HUNSPELL + name + ".dic", "rb").read().decode(encoding, "replace").splitlines()
    return [line.split("/")[0].split("\t")[0] for line in lines[1:]]


def list_words(path):
    return open(path, encoding="utf-8").read().splitlines()


def aspell_words(name):
    out = subprocess.run(["aspell", "-d", name, "dump", "master"], capture_output=True, check=True)
    return [line.split("/")[0] for line in out.stdout.decode("utf-8").splitlines()]


def forms(word):
    """The word as written, and as text in capitals gives it back once lower-cased."""
    w = "".join(FOLD.get(c, c) for c in word.lower())
    out = {w}
    capitals = "".join(FOLD.get(c, c) for c in word.upper().lower())
    # Greek capitals usually go without their accents.
    capitals = unicodedata.normalize(
        "NFC", "".join(c for c in unicodedata.normalize("NFD", capitals) if c != "\u0301"))
    out.add(capitals)
    return out


def runs_of_letters(text):
    return re.findall(r"[^\W\d_]+", text)


def model(sources):
    words = []
    for kind, name in sources:
        raw = {"hunspell": hunspell_words, "list": list_words, "aspell": aspell_words}[kind](name)
        for entry in raw:
            for run in runs_of_letters(entry):
                words.extend(forms(run))
    letters = {}
    for w in words:
        for c in w:
            letters[c] = letters.get(c, 0) + 1
    total = sum(letters.values())
    alphabet = sorted(c for c, n in letters.items()
                      if n >= MIN_SHARE * total and c.isalpha() and not c.isupper())
    index = {c: i + 1 for i, c in enumerate(alphabet)}
    size = len(alphabet) + 1
    pairs = [[0] * size for _ in range(size)]
    for w in words:
        if any(c not in index for c in w):
            continue
        prev = 0
        for c in w:
            pairs[prev][index[c]] += 1
            prev = index[c]
        pairs[prev][0] += 1
    following = [sum(pairs[a][b] for a in range(size)) for b in range(size)]
    all_pairs = sum(following)
    costs = []
    for a in range(size):
        row_total = sum(pairs[a])
        row = []
        for b in range(size):
            if a == 0 and b == 0:
                row.append(MAX_COST)  # no empty words
                continue
            unigram = (following[b] + 0.5) / (all_pairs + 0.5 * size)
            p = (pairs[a][b] + SMOOTHING * unigram) / (row_total + SMOOTHING)
            row.append(min(MAX_COST, max(0, round(-math.log2(p) * 4))))
        costs.append(row)
    return alphabet, costs, len(words)


def main():
    out = ["// Generated by tools/gen_letter_pairs.py; do not edit by hand.\n"
           "// Letter pairs counted over Debian's word lists and spelling dictionaries.\n"
           '#include "engine/LetterPairs.h"\n\nnamespace engine::letter_pairs {\n\nnamespace {\n\n']
    entries = []
    for key, name, sources, rtl in LANGUAGES:
        alphabet, costs, count = model(sources)
        sys.stderr.write("%s: %d letters from %d words\n" % (key, len(alphabet), count))
        letters = "".join("\\u%04X" % ord(c) if ord(c) > 0x7E else c for c in alphabet)
        out.append("const char16_t %sLetters[] = u\"%s\";\n" % (key, letters))
        out.append("const unsigned char %sCosts[] = {\n" % key)
        for row in costs:
            line = "    " + ",".join(str(v) for v in row) + ",\n"
            out.append(line)
        out.append("};\n\n")
        entries.append('    {"%s", "%s", %sLetters, %d, %sCosts, %s},\n'
                       % (key, name, key, len(alphabet), key, "true" if rtl else "false"))
    out.append("}  // namespace\n\nconst Language languages[] = {\n")
    out.extend(entries)
    out.append("};\nconst int languageCount = %d;\n\n}  // namespace engine::letter_pairs\n"
               % len(entries))
    open("src/engine/LetterPairs.cpp", "w", encoding="utf-8").write("".join(out))


if __name__ == "__main__":
    main()
