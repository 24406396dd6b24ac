#!/usr/bin/env python3
"""Lists the functions of src/ longer than a number of lines (default 80):
a definition is a brace block opened, outside any function, right after a
parameter list. Prints LINES FILE:LINE NAME, longest first; fails when any."""
import os, re, sys

def strip(text):
    # Comments, strings and character literals blanked, line breaks kept.
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i); j = n if j < 0 else j
            out.append(' ' * (j - i)); i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2); j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j])); i = j
        elif text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = text.find(')' + m.group(1) + '"', i) + len(m.group(1)) + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:end])); i = end
        elif c in '"\'':
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            out.append(' ' * (j + 1 - i)); i = j + 1
        else:
            out.append(c); i += 1
    return ''.join(out)

def functions(path):
    text = strip(open(path, encoding='utf-8', errors='replace').read())
    stack = []  # for each open brace: True when it is a function body or inside one
    head_start = 0
    found = []
    for i, c in enumerate(text):
        if c == '{':
            inside = bool(stack) and stack[-1][0]
            head = text[head_start:i]
            is_fn = (not inside and re.search(r'\)\s*(const|override|noexcept|final|->[^{;]*|\s)*\s*(:[^;{]*)?$', head)
                     and not re.search(r'\b(namespace|struct|class|enum|union)\b', head)
                     and not re.search(r'=\s*$', head))
            stack.append((inside or bool(is_fn), i, head))
            head_start = i + 1
        elif c == '}':
            if stack:
                inside, start, head = stack.pop()
                outer = bool(stack) and stack[-1][0]
                if inside and not outer:
                    first = text.count('\n', 0, start) + 1
                    last = text.count('\n', 0, i) + 1
                    name = re.findall(r'([~\w:]+)\s*\(', head)
                    found.append((last - first + 1, first, name[-1] if name else '?'))
            head_start = i + 1
        elif c == ';':
            head_start = i + 1
    return found

limit = int(sys.argv[1]) if len(sys.argv) > 1 else 80
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src')  # or the second argument
if len(sys.argv) > 2: root = sys.argv[2]
long_ones = []
for d, _, files in os.walk(root):
    for f in files:
        if f.endswith(('.cpp', '.h')):
            p = os.path.join(d, f)
            for lines, line, name in functions(p):
                if lines > limit:
                    long_ones.append((lines, os.path.relpath(p, os.path.join(root, '..')), line, name))
for lines, p, line, name in sorted(long_ones, reverse=True):
    print(f'{lines:5d} {p}:{line} {name}')
sys.exit(1 if long_ones else 0)
