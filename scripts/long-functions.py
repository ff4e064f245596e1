#!/usr/bin/env python3
"""Lists the C and C++ functions longer than a limit, longest first.

    scripts/long-functions.py [--limit LINES] [folder ...]

Without folders it looks in app/, tools/ and ZiruruzAdaruRovivir/. A
function's length counts its lines from the first line of its signature to
its closing brace. Functions are told apart from other braces by what comes
before the brace, without a compiler, so an odd declaration may be missed;
lambdas and local classes count as part of the function around them.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hpp")
NOT_A_FUNCTION = re.compile(
    r"^\s*(?:template\s*<.*>\s*)?(?:namespace|class|struct|union|enum|extern\s+\"C\")\b|"
    r"^\s*(?:if|for|while|switch|catch|else|do|try)\b|=\s*$|\breturn\b"
)


def blank_out_comments_and_literals(text):
    """The text with comments and string/char literals turned into spaces
    (line breaks kept, so line numbers stay)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c in "\"'":
            # A digit separator (1'000) is not a character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(" " * (j - i))
            i = j
        elif c == "#" and (i == 0 or text[i - 1] == "\n" or text[:i].rsplit("\n", 1)[-1].strip() == ""):
            # A preprocessor line, with its continuations.
            j = i
            while True:
                k = text.find("\n", j)
                if k < 0:
                    k = n
                    break
                if text[k - 1] != "\\":
                    break
                j = k + 1
            out.append(re.sub(r"[^\n]", " ", text[i:k]))
            i = k
        else:
            out.append(c)
            i += 1
    return "".join(out)


def functions(path):
    """(first line, last line, name) of each function defined in the file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = blank_out_comments_and_literals(f.read())
    found = []
    # Each open brace: is it a function body, where its head starts, and its name.
    stack = []
    head_start = 0  # where the text before the next brace at this level begins
    line_of = [0] * (len(text) + 1)
    line = 1
    for i, c in enumerate(text):
        line_of[i] = line
        if c == "\n":
            line += 1
    line_of[len(text)] = line
    in_function = 0
    for i, c in enumerate(text):
        if c == "{":
            head = text[head_start:i]
            is_function = False
            name = ""
            if in_function == 0:
                flat = " ".join(head.split())
                # A constructor's initializer list may hold braces: look at the head up to it.
                m = re.search(r"([~\w:<>]+(?:\s*operator\s*[^\s(]+)?)\s*\([^;{}]*\)\s*"
                              r"(?:const|noexcept|override|final|mutable|->\s*[\w:<>,\s*&]+|\s)*"
                              r"(?::[^;{}]*)?$", flat)
                if m and not NOT_A_FUNCTION.search(flat) and "[" not in m.group(1):
                    is_function = True
                    name = m.group(1)
            first = line_of[head_start + (len(head) - len(head.lstrip()))]
            stack.append((is_function, first, name))
            if is_function or in_function:
                in_function += 1
            head_start = i + 1
        elif c == "}":
            if stack:
                is_function, first, name = stack.pop()
                if in_function:
                    in_function -= 1
                    if is_function and in_function == 0:
                        found.append((first, line_of[i], name))
            head_start = i + 1
        elif c == ";" and in_function == 0:
            head_start = i + 1
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--limit", type=int, default=150, help="list functions longer than this (lines)")
    parser.add_argument("folders", nargs="*", default=["app", "tools", "ZiruruzAdaruRovivir"])
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    rows = []
    for folder in args.folders:
        base = folder if os.path.isabs(folder) else os.path.join(root, folder)
        for dirpath, _, files in os.walk(base):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                for first, last, function in functions(path):
                    length = last - first + 1
                    if length > args.limit:
                        rows.append((length, os.path.relpath(path, root), first, function))
    for length, path, first, function in sorted(rows, key=lambda r: (-r[0], r[1], r[2])):
        print(f"{length:5d}  {path}:{first}  {function}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
