#!/usr/bin/env python3
"""Keeps the code of the tree to its house rules.

Library code (service/ and rtc_media/) calls no raw malloc, calloc, realloc,
free, strcpy, strcat, sprintf, vsprintf or strtok (the platform heap and the
bounded functions are used instead) and unlocks no mutex by hand (the scoped
guards do it). The C++ of platform/ and tools/ keeps the same rules; their C
files are the heap and lock primitives themselves and hosts written in C, so
there only the unbounded string functions are refused. Comments and string
literals are not looked at.

  check_style.py <source root>   checks the tree; lists each finding
  check_style.py --self-test     checks the checker against its own cases
"""
import os
import re
import sys

SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
C_SUFFIXES = (".c",)

# What each top folder is held to: every rule, or only the string rule for C.
ALL_RULES = ("alloc", "string", "unlock")
AREAS = {
    "service": (ALL_RULES, ALL_RULES),
    "rtc_media": (ALL_RULES, ALL_RULES),
    "platform": (ALL_RULES, ("string",)),
    "tools": (ALL_RULES, ("string",)),
}

RAW_ALLOC = re.compile(r"(?<![\w.>:])(?:::\s*|std\s*::\s*)?(malloc|calloc|realloc|free)\s*\(")
RAW_STRING = re.compile(r"(?<![\w.>:])(?:::\s*|std\s*::\s*)?(strcpy|strcat|sprintf|vsprintf|strtok)\s*\(")
UNLOCK = re.compile(r"\b(QOPA_MutexUnlock|pthread_mutex_unlock)\s*\(")

# The media library's own lock class is the one place of the media library
# that releases the platform mutex, as the platform guard does for the rest;
# elsewhere a module's named unlock function marks its line.
UNLOCK_ALLOWED = {os.path.join("rtc_media", "src", "media", "media_global.cpp")}
PRIMITIVE_MARK = "style: lock primitive"


def strip_comments_and_strings(text):
    """Blanks comments and literals, keeping line breaks so lines still count."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + "\n" * text.count("\n", i, j) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def rules_for(rel_path):
    top = rel_path.split(os.sep, 1)[0]
    whole, c_only = AREAS.get(top, (ALL_RULES, ALL_RULES))
    return c_only if rel_path.endswith(C_SUFFIXES) else whole


def findings(rel_path, text):
    code = strip_comments_and_strings(text)
    raw_lines = text.split("\n")
    rules = rules_for(rel_path)
    found = []
    for lineno, line in enumerate(code.split("\n"), 1):
        primitive = lineno <= len(raw_lines) and PRIMITIVE_MARK in raw_lines[lineno - 1]
        calls = []
        if "alloc" in rules:
            calls += RAW_ALLOC.finditer(line)
        if "string" in rules:
            calls += RAW_STRING.finditer(line)
        for m in sorted(calls, key=lambda m: m.start()):
            found.append((rel_path, lineno, "raw %s()" % m.group(1)))
        if "unlock" in rules and rel_path not in UNLOCK_ALLOWED and not primitive:
            for m in UNLOCK.finditer(line):
                found.append((rel_path, lineno, "direct %s(): use the scoped guard" % m.group(1)))
    return found


def check_tree(root):
    found = []
    for top in sorted(AREAS):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    found += findings(os.path.relpath(path, root), f.read())
    return found


SELF_CASES = [
    # (code, number of findings)
    ("p = malloc(10);", 1),
    ("p = ::malloc(10);", 1),
    ("std::free(p);", 1),
    ("strcpy(a, b); sprintf(a, \"%d\", 1);", 2),
    ("tok = strtok(s, \",\");", 1),
    ("QOPA_MutexUnlock(&m);", 1),
    ("pthread_mutex_unlock(&m);", 1),
    ("strcpy_s(a, sizeof(a), b);", 0),
    ("snprintf(a, sizeof(a), \"x\");", 0),
    ("QOPA_MemMalloc(10); QOPA_MemFree(p); yol_sprintf_s(a, 1, \"\");", 0),
    ("obj.free(p); ptr->malloc(3); Pool::free(p);", 0),
    ("// malloc(10) in a comment\n/* strcpy(a, b) */", 0),
    ("log(\"sprintf(x) and free(y)\");", 0),
    ("guard.Unlock(); my_free(p); freeList(p);", 0),
    ("char c = '\"'; p = malloc(1);", 1),
    ("pthread_mutex_unlock(&m);  // style: lock primitive", 0),
    ("pthread_mutex_unlock(&m);  // a lock primitive", 1),
]


# (path, code, number of findings): what each area is held to.
AREA_CASES = [
    ("platform/zeb_audio/x.cpp", "p = malloc(1); pthread_mutex_unlock(&m);", 2),
    ("platform/msg/x.c", "p = calloc(1, 2); free(p); pthread_mutex_unlock(&m);", 0),
    ("platform/msg/x.c", "strcpy(a, b); sprintf(a, \"%d\", 1);", 2),
    ("tools/room_server/x.cpp", "free(p); std::strcpy(a, b);", 2),
    ("tools/sample_host/x.c", "p = malloc(1); pthread_mutex_unlock(&m); strcat(a, b);", 1),
    ("rtc_media/src/x.c", "p = malloc(1);", 1),
]


def self_test():
    bad = 0
    for code, expected in SELF_CASES:
        got = len(findings(os.path.join("service", "x.cpp"), code))
        if got != expected:
            print("self-test: %r gives %d findings, expected %d" % (code, got, expected))
            bad += 1
    for path, code, expected in AREA_CASES:
        got = len(findings(path.replace("/", os.sep), code))
        if got != expected:
            print("self-test: %s: %r gives %d findings, expected %d" % (path, code, got, expected))
            bad += 1
    allowed = findings(next(iter(UNLOCK_ALLOWED)), "QOPA_MutexUnlock(m);")
    if allowed:
        print("self-test: the media lock class is refused")
        bad += 1
    print("self-test: %d cases, %d wrong" % (len(SELF_CASES) + len(AREA_CASES) + 1, bad))
    return 1 if bad else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    found = check_tree(argv[1])
    for path, lineno, what in found:
        print("%s:%d: %s" % (path, lineno, what))
    print("%d findings" % len(found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
