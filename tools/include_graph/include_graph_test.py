#!/usr/bin/env python3
"""The folder check on small trees: circles direct, through others and between sub-folders, the
layer order, and what it ignores."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_graph  # noqa: E402
import source_tree  # noqa: E402


def run_on(files, *options):
    return source_tree.run_on(include_graph.main, 'include_graph.py', files, *options)


class IncludeGraph(unittest.TestCase):
    def test_circles_fail_and_are_printed(self):
        cases = [
            ('direct', {'a/x.h': '#include "b/y.h"\n', 'b/y.cpp': '#include "a/x.h"\n'},
             'circle: a -> b -> a'),
            ('through others',
             {'a/x.h': '#include "b/y.h"\n', 'b/y.h': '#include "c/z.h"\n',
              'c/z.cpp': '#include "core/e.h"\n#include "a/x.h"\n', 'core/e.h': ''},
             'circle: a -> b -> c -> a'),
            ('indented include in a sub-folder',
             {'a/deep/x.cpp': '  #  include "b/y.h"\n', 'b/y.h': '#include "a/deep/x.h"\n'},
             'circle: a/deep -> b -> a/deep'),
            ('a folder and its sub-folder',
             {'a/x.cpp': '#include "a/sub/y.h"\n', 'a/sub/y.cpp': '#include "a/x.h"\n'},
             'circle: a -> a/sub -> a'),
        ]
        for name, files, circle in cases:
            with self.subTest(name):
                code, out = run_on(files)
                self.assertEqual(code, 1, out)
                self.assertIn(circle, out)
                self.assertNotIn('core', out.split('include each other:')[1].split('\n')[0])

    def test_a_step_names_the_line_of_its_include(self):
        code, out = run_on({'a/x.cpp': '// a\n\n\n#include "b/y.h"\n', 'b/y.cpp': '#include "a/x.h"\n'})
        self.assertEqual(code, 1, out)
        self.assertIn('a -> b    (a/x.cpp:4 includes "b/y.h")', out)

    def test_order_of_layers(self):
        order = 'common < capture,classic < runtime'
        tree = {'common/c.h': '', 'capture/k.h': '#include "common/c.h"\n',
                'capture/sub/r.cpp': '#include "capture/k.h"\n#include "common/c.h"\n',
                'classic/m.h': '#include "common/c.h"\n',
                'runtime/r.cpp': '#include "capture/sub/r.h"\n#include "classic/m.h"\n'}
        code, out = run_on(tree, '--order', order)
        self.assertEqual(code, 0, out)
        self.assertIn('no circle, in order', out)
        cases = [
            ('up', {'common/c.cpp': '#include "runtime/r.h"\n'},
             'common -> runtime goes up the order    (common/c.cpp:1 includes "runtime/r.h")'),
            ('up from a sub-folder', {'capture/sub/s.cpp': '#include "runtime/r.h"\n'},
             'capture/sub -> runtime goes up the order'),
            ('sideways', {'classic/m.cpp': '#include "capture/k.h"\n'},
             'classic -> capture goes sideways the order'),
            ('a folder left out', {'reports/w.cpp': '#include "common/c.h"\n'},
             'the order leaves out the folder reports'),
        ]
        for name, extra, fault in cases:
            with self.subTest(name):
                code, out = run_on({**tree, **extra}, '--order', order)
                self.assertEqual(code, 1, out)
                self.assertIn(fault, out)

    def test_order_read_from_a_markdown_sentence(self):
        tree = {'common/c.h': '', 'capture/k.h': '#include "common/c.h"\n',
                'classic/m.h': '#include "common/c.h"\n',
                'runtime/r.cpp': '#include "capture/k.h"\n#include "classic/m.h"\n'}
        text = ('# Layers\n\nSome words first. The folders, from the bottom up (a folder includes\n'
                'only folders to its left): `common` \u2190 `capture`, `classic` \u2190 `runtime` \u2190\n'
                '`main.cpp`. Inside `capture`: `capture` \u2190 `capture/sub`.\n')
        self.assertEqual(include_graph.order_in_text(text, 'from the bottom up'),
                         'common < capture,classic < runtime')
        self.assertIsNone(include_graph.order_in_text(text, 'from the top down'))
        with tempfile.TemporaryDirectory() as folder:
            doc = os.path.join(folder, 'layers.md')
            with open(doc, 'w', encoding='utf-8') as f:
                f.write(text)
            cases = [
                ('in order', tree, 0, 'no circle, in order'),
                ('up', {**tree, 'common/c.cpp': '#include "runtime/r.h"\n'}, 1,
                 'common -> runtime goes up the order'),
                ('a folder the sentence leaves out', {**tree, 'reports/w.cpp': '#include "common/c.h"\n'}, 1,
                 'the order leaves out the folder reports'),
            ]
            for name, files, expected, line in cases:
                with self.subTest(name):
                    code, out = run_on(files, '--order-in', doc, 'from the bottom up')
                    self.assertEqual(code, expected, out)
                    self.assertIn(line, out)
            code, out = run_on(tree, '--order-in', doc, 'from the top down')
            self.assertEqual(code, 2, out)
            self.assertIn('has no layers after "from the top down"', out)

    def test_one_way_includes_pass(self):
        cases = [
            ('chain', {'a/x.h': '#include "b/y.h"\n', 'b/y.h': '#include "c/z.h"\n', 'c/z.h': ''}),
            ('same folder and outside names',
             {'a/x.h': '#include "a/w.h"\n#include "w.h"\n#include <b/y.h>\n'
                       '#include "nlohmann/json.hpp"\n',
              'a/w.h': '', 'b/y.h': '#include "c/z.h"\n// #include "a/x.h" in a comment\n',
              'c/z.h': '', 'main.cpp': '#include "a/x.h"\n#include "b/y.h"\n'}),
        ]
        for name, files in cases:
            with self.subTest(name):
                code, out = run_on(files)
                self.assertEqual(code, 0, out)
                self.assertIn('no circle', out)


if __name__ == '__main__':
    unittest.main()
