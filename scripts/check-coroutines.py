#!/usr/bin/env python3
# Lists every co_await written in the condition of an if, while, for, switch
# or do-while. g++ 12 stores such a condition's value over the coroutine
# frame's resume pointer when the body declares no local of its own, and the
# next resume jumps astray; an edit elsewhere can remove the last local, so
# the value is always awaited into a named local (or an if's init-statement)
# first. Exits 1 when it finds one. Usage: check-coroutines.py DIR...
import os, re, sys


def blank_literals(src):
    """Comments and string or character literals as spaces, offsets kept."""
    out = list(src)
    i, n = 0, len(src)

    def blank(a, b):
        for k in range(a, min(b, n)):
            if out[k] != '\n':
                out[k] = ' '

    while i < n:
        if src.startswith('//', i):
            j = src.find('\n', i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif src.startswith('/*', i):
            j = src.find('*/', i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif src.startswith('R"', i) and (m := re.match(r'R"([^(\s]*)\(', src[i:])):
            end = src.find(')' + m.group(1) + '"', i)
            end = n if end < 0 else end + len(m.group(1)) + 2
            blank(i + 1, end)
            i = end
        elif src[i] == '"' or (src[i] == "'" and not (i and src[i - 1].isalnum())):
            quote, j = src[i], i + 1
            while j < n and src[j] != quote and src[j] != '\n':
                j += 2 if src[j] == '\\' else 1
            blank(i + 1, j)
            i = j + 1
        else:
            i += 1
    return ''.join(out)


def closing(text, at):
    depth = 0
    for j in range(at, len(text)):
        if text[j] == '(':
            depth += 1
        elif text[j] == ')':
            depth -= 1
            if depth == 0:
                return j
    return len(text)


def conditions(text):
    for m in re.finditer(r'\b(if|while|switch|for)\s*(constexpr\s*)?\(', text):
        start = m.end() - 1
        inner = text[start + 1:closing(text, start)]
        if m.group(1) == 'for':
            parts = inner.split(';')
            if len(parts) != 3:
                continue  # a range-for: its range is awaited once, before the loop
            inner = parts[1]
        elif m.group(1) in ('if', 'switch') and ';' in inner:
            inner = inner.split(';', 1)[1]  # the init-statement may await
        if re.search(r'\bco_await\b', inner):
            yield m.start()


found = 0
for root in sys.argv[1:]:
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith(('.cpp', '.hpp')):
                continue
            path = os.path.join(folder, name)
            with open(path, errors='replace') as f:
                text = blank_literals(f.read())
            for at in conditions(text):
                found += 1
                print(f'{path}:{text.count(chr(10), 0, at) + 1}: co_await in a condition')
sys.exit(1 if found else 0)
