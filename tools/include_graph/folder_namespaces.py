#!/usr/bin/env python3
"""Checks that every folder of a source tree defines its code in the namespace named after it.

    folder_namespaces.py ROOT [--prefix NAME]

A file in ROOT/<folder>/ (or in a sub-folder of it) defines things only in NAME::<folder>
(default NAME "orv") or in namespaces nested inside it. An anonymous namespace counts as the
namespace around it; one at the top of a file is the file's own and not checked. Any other namespace, the global
one included, holds declarations only: forward declarations (`class X;`, `struct X;`,
`enum class X : int;`, with or without a template head), `extern` declarations without a value
(`extern char** environ;`) and using-directives: a folder names another folder's type without
defining it. Files at the top of ROOT (main.cpp) are not checked. Each fault is printed with the
file, the line where the namespace opens and the first thing it defines.
"""

import os
import re
import sys

SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc')

# Comments, string and character literals (raw strings first), preprocessor lines with their
# continuations: replaced by blanks of the same line count before the braces are followed.
LEXEMES = re.compile(
    r'(?P<raw>\b(?:u8|[uUL])?R"(?P<delim>[^()\\\s]{0,16})\(.*?\)(?P=delim)")'
    r'|(?P<line>//[^\n]*)'
    r'|(?P<block>/\*.*?\*/)'
    r'|(?P<string>"(?:\\.|[^"\\\n])*")'
    r"|(?P<char>(?<![0-9A-Za-z_])'(?:\\.|[^'\\\n])+')"
    r'|(?P<pp>^[ \t]*#(?:\\\n|[^\n])*)',
    re.DOTALL | re.MULTILINE)

TOKEN = re.compile(r'[A-Za-z_][A-Za-z_0-9]*|::|[{};=]|\S')

DECLARATION_ONLY = re.compile(
    r'^(?:(?:template\s*<[^;{}]*>\s*)?'
    r'(?:(?:class|struct|union)\s+[A-Za-z_]\w*'
    r'|enum(?:\s+(?:class|struct))?\s+[A-Za-z_]\w*(?:\s*:\s*[\w:\s]+)?)'
    r'|extern\s+[^{}="]*'
    r'|using\s+namespace\s+[\w:\s]+)\s*;$')


def blank(match):
    text = match.group(0)
    if match.group('string') is not None or match.group('raw') is not None:
        return '""' + '\n' * text.count('\n')
    return ' ' * (len(text) - len(text.lstrip())) + '\n' * text.count('\n') if '\n' in text else ' '


def code_of(text):
    """The text without comments, literals and preprocessor lines; line numbers kept."""
    return LEXEMES.sub(blank, text)


def tokens_of(code):
    """(token, line) pairs."""
    line = 1
    at = 0
    for match in TOKEN.finditer(code):
        line += code.count('\n', at, match.start())
        at = match.start()
        yield match.group(0), line


class Block:
    def __init__(self, path, line, is_namespace):
        self.path = path            # the named namespaces around and of this block
        self.line = line            # where it opens
        self.is_namespace = is_namespace
        self.content = []           # tokens directly inside (not in nested namespaces)
        self.anonymous = False


def namespace_blocks(code):
    """Every namespace block of a file's code (the file itself as the block with path ())."""
    tokens = list(tokens_of(code))
    top = Block((), 1, True)
    stack = [top]
    blocks = [top]
    i = 0
    while i < len(tokens):
        token, line = tokens[i]
        if token == 'namespace' and not (i > 0 and tokens[i - 1][0] == 'using'):
            j = i + 1
            names = []
            while j < len(tokens) and (tokens[j][0] == '::' or re.match(r'[A-Za-z_]', tokens[j][0])):
                if tokens[j][0] not in ('::', 'inline'):
                    names.append(tokens[j][0])
                j += 1
            if j < len(tokens) and tokens[j][0] == '{' and not names and len(stack) == 1:
                # an anonymous namespace at the top: internal to the file, not checked
                block = Block(('',), line, True)
                stack.append(block)
                blocks.append(block)
                i = j + 1
                continue
            if j < len(tokens) and tokens[j][0] == '{' and not names:
                # an anonymous namespace inside another: what it holds counts as that one's
                anonymous = Block(None, line, False)
                anonymous.anonymous = True
                stack.append(anonymous)
                i = j + 1
                continue
            if j < len(tokens) and tokens[j][0] == '{':
                inner = next(b for b in reversed(stack) if b.is_namespace)
                block = Block(inner.path + tuple(names), line, True)
                stack.append(block)
                blocks.append(block)
                i = j + 1
                continue
            # an alias (namespace fs = std::filesystem;) or something else: ordinary tokens
        owner = next(b for b in reversed(stack) if b.is_namespace)
        if token == '{':
            owner.content.append((token, line))
            stack.append(Block(None, line, False))
        elif token == '}':
            if len(stack) > 1:
                closed = stack.pop()
                if not closed.is_namespace and not closed.anonymous:
                    owner.content.append((token, line))
        else:
            owner.content.append((token, line))
        i += 1
    return blocks


def declarations(content):
    """The content of a namespace block cut into its declarations at ';' (braces kept inside)."""
    parts, current, depth = [], [], 0
    for token, line in content:
        current.append((token, line))
        if token == '{':
            depth += 1
        elif token == '}':
            depth -= 1
        elif token == ';' and depth == 0:
            parts.append(current)
            current = []
    if current:
        parts.append(current)
    return parts


def only_declarations(content):
    for part in declarations(content):
        text = ' '.join(token for token, _ in part)
        if not DECLARATION_ONLY.match(text.replace(' ;', ';')):
            return False, part
    return True, None


def faults_of_file(rel, text, prefix):
    folder = rel.split('/')[0]
    expected = (prefix, folder)
    faults = []
    for block in namespace_blocks(code_of(text)):
        if block.path[:2] == expected or block.path[:1] == ('',):
            continue
        fine, first = only_declarations(block.content)
        if fine:
            continue
        name = '::'.join(block.path) or 'the global namespace'
        what = ' '.join(token for token, _ in first[:8])
        faults.append(f'folder_namespaces: {rel}:{block.line} defines in {name}, not in '
                      f'{"::".join(expected)}    (line {first[0][1]}: {what} …)')
    return faults


def check(root, prefix):
    faults, files = [], 0
    for base, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(base, name)
            rel = os.path.relpath(path, root).replace(os.sep, '/')
            if '/' not in rel:
                continue
            with open(path, encoding='utf-8', errors='replace') as f:
                faults += faults_of_file(rel, f.read(), prefix)
            files += 1
    return faults, files


def main(argv):
    if len(argv) < 2 or argv[1].startswith('-'):
        print(__doc__, file=sys.stderr)
        return 2
    prefix = 'orv'
    if '--prefix' in argv:
        at = argv.index('--prefix')
        if at + 1 >= len(argv):
            print(__doc__, file=sys.stderr)
            return 2
        prefix = argv[at + 1]
    faults, files = check(argv[1], prefix)
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f'folder_namespaces: {files} files, each in its folder\'s namespace')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
