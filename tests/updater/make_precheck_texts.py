#!/usr/bin/env python3
"""Writes the pre-check's strings files of a test patch: OUT/<code>/strings for
each language, with texts taken from ICU's locale data as derb wrote it out
(DERB/<locale>.txt): the Gregorian calendar's wide day and month names.

Usage: make_precheck_texts.py DERB OUT code=locale...

Each file holds the nine text keys of the pre-check and two sample texts for
the length limit: "sample_511" (exactly 511 bytes, several-byte characters
up to its end but for ASCII padding) and "sample_512" (one byte more).
"""
import os
import re
import sys


def names(text, block):
    """The strings of calendar/gregorian/<block>/format/wide."""
    greg = re.search(r'^\s*gregorian\{', text, re.M)
    if not greg:
        sys.exit("no gregorian calendar")
    m = re.compile(block + r'\{\s*format\{.*?\bwide\{(.*?)\}', re.S).search(text, greg.end())
    if not m:
        sys.exit("no wide " + block)
    items = re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(1))
    out = []
    for s in items:
        s = re.sub(r'\\u([0-9a-fA-F]{4})', lambda x: chr(int(x.group(1), 16)), s)
        s = s.replace('\\"', '"').replace('\\\\', '\\')
        if any(c in s for c in '%\n\r"='):
            sys.exit("unusable text " + s)
        out.append(s)
    return out


def sample(words, size):
    """Words joined by blanks up to size bytes, padded with '.' to exactly size."""
    text = ""
    i = 0
    while True:
        nxt = (text + " " if text else "") + words[i % len(words)]
        if len(nxt.encode()) > size:
            break
        text = nxt
        i += 1
    return text + "." * (size - len(text.encode()))


def main():
    derb, out = sys.argv[1], sys.argv[2]
    for pair in sys.argv[3:]:
        code, locale = pair.split("=")
        with open(os.path.join(derb, locale + ".txt"), encoding="utf-8-sig") as f:
            text = f.read()
        days = names(text, "dayNames")
        months = names(text, "monthNames")
        if len(days) != 7 or len(months) != 12:
            sys.exit("unexpected calendar in " + locale)
        texts = [
            ("not_enough_version", months[0] + " %s " + months[1]),
            ("full_volume_desc", months[2] + " " + days[0]),
            ("ldap_with_pairguard_desc", months[3] + " " + days[1]),
            ("not_supported_pkg_for_pairguard", months[4] + ": %s " + days[2]),
            ("block_new_vantos_dr_desc", months[5] + " " + days[3]),
            ("incompatible_desc", months[6]),
            ("never_support_desc", months[7]),
            ("update_to_deskset3", months[8] + " " + days[4]),
            ("update_to_deskset3_and_replace_cloud", months[9] + " " + days[5]),
            ("sample_511", sample(days, 511)),
            ("sample_512", sample(days, 511) + "."),
        ]
        os.makedirs(os.path.join(out, code), exist_ok=True)
        with open(os.path.join(out, code, "strings"), "w", encoding="utf-8") as f:
            for key, value in texts:
                f.write(key + "=" + value + "\n")


main()
