#!/usr/bin/python3
"""Fails when a link of the README or of docs/ leads nowhere.

usage: check_links.py [project dir]

Checks every Markdown link and image ([text](target), ![alt](target)) of README.md and
docs/*.md whose target lies in the project: the file or folder must exist, and a #anchor must
name a heading of the file it points into (GitHub's anchors: lower case, spaces to dashes,
punctuation dropped). Links to the web (http:, https:, mailto:) are not followed.
"""
import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$", re.MULTILINE)
FENCE = re.compile(r"^```.*?^```", re.MULTILINE | re.DOTALL)


def anchors_of(path):
    with open(path, encoding="utf-8") as f:
        text = FENCE.sub("", f.read())
    found = set()
    for heading in HEADING.findall(text):
        heading = re.sub(r"[`*_]|\[([^\]]*)\]\([^)]*\)", r"\1", heading)
        anchor = re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")
        candidate, n = anchor, 1
        while candidate in found:
            candidate, n = f"{anchor}-{n}", n + 1
        found.add(candidate)
    return found


def main():
    top = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                          os.path.join(os.path.dirname(__file__), ".."))
    pages = [os.path.join(top, "README.md")]
    docs = os.path.join(top, "docs")
    if os.path.isdir(docs):
        pages += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))
    problems = []
    for page in pages:
        with open(page, encoding="utf-8") as f:
            text = FENCE.sub("", f.read())
        for target in LINK.findall(text):
            if re.match(r"^[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            full = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            where = os.path.relpath(page, top)
            if not os.path.exists(full):
                problems.append(f"{where}: link to {target}: no such file")
            elif anchor and full.endswith(".md") and anchor not in anchors_of(full):
                problems.append(f"{where}: link to {target}: no heading #{anchor}")
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"every link resolves ({len(pages)} pages)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
