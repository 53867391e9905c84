#!/usr/bin/env python3
"""The namespace check on small trees: what a folder may define where, and what it ignores."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import folder_namespaces  # noqa: E402
import source_tree  # noqa: E402


def run_on(files, *options):
    return source_tree.run_on(folder_namespaces.main, 'folder_namespaces.py', files, *options)


class FolderNamespaces(unittest.TestCase):
    def test_each_folder_in_its_own_namespace_passes(self):
        files = {
            'main.cpp': 'int main() { return 0; }\n',
            'shell/licenses.h': '#pragma once\n#include <string>\nnamespace orv::shell {\n'
                                'std::string licenses();\nnamespace detail {\nint x = 1;\n}\n}\n',
            'shell/licenses.cpp': '#include "shell/licenses.h"\nusing namespace std::string_literals;\n'
                                  'namespace {\nint helper() { return 2; }\n}  // namespace\n'
                                  'namespace orv::shell {\nnamespace {\nconst char* k = "}";\n}\n'
                                  'std::string licenses() { return "{"s; }\n}\n',
            'journal/sub/x.cpp': 'namespace orv {\nnamespace journal {\nint y;\n}\n}\n'
                                 'namespace orv::journal::sub { int z; }\n',
            'core/sqlite.h': 'struct sqlite3;\nextern char** environ;\n'
                             'namespace orv::core {\nnamespace fs = std::filesystem;\n}\n',
            'ui/window.h': 'class QQmlEngine;\nnamespace orv::platform {\nclass RaiseListener;\n'
                           'template <typename T> struct Channel;\nenum class Kind : int;\n}\n'
                           'namespace orv::ui { struct Window { int w = 0; }; }\n',
        }
        code, out = run_on(files)
        self.assertEqual(code, 0, out)
        self.assertIn('folder_namespaces: 5 files, each in its folder\'s namespace', out)

    def test_definitions_outside_the_folders_namespace_fail(self):
        cases = [
            ('another folder\'s name', {'shell/legal.h': '// x\nnamespace orv::main {\nint legal();\n}\n'},
             'shell/legal.h:2 defines in orv::main, not in orv::shell    (line 3: int legal ( ) ; …)'),
            ('a shortened name', {'classic_local_api/routes.cpp': 'namespace orv::local_api {\n'
                                                                 'namespace {\nint route() { return 1; }\n}\n}\n'},
             'classic_local_api/routes.cpp:1 defines in orv::local_api, not in orv::classic_local_api'),
            ('a sub-folder in another namespace',
             {'journal/transport/turns.h': 'namespace orv::transport_recovery {\nbool same_turn();\n}\n'},
             'journal/transport/turns.h:1 defines in orv::transport_recovery, not in orv::journal'),
            ('nested one at a time', {'journal/a.h': 'namespace orv {\nnamespace cloud {\nstruct S {};\n}\n}\n'},
             'journal/a.h:2 defines in orv::cloud, not in orv::journal'),
            ('in orv itself', {'journal/a.h': 'namespace orv {\nusing Json = int;\n}\n'},
             'journal/a.h:1 defines in orv, not in orv::journal'),
            ('the global namespace', {'journal/a.cpp': '#include "x.h"\nint counter = 0;\n'},
             'journal/a.cpp:1 defines in the global namespace, not in orv::journal    (line 2: int counter = 0 ; …)'),
            ('a class body beside forward declarations',
             {'ui/w.h': 'namespace orv::platform {\nclass RaiseListener;\nclass Other {\n};\n}\n'},
             'ui/w.h:1 defines in orv::platform, not in orv::ui    (line 3: class Other { } ; …)'),
            ('a specialization of std', {'core/h.h': 'namespace std {\ntemplate <> struct hash<X> {};\n}\n'},
             'core/h.h:1 defines in std, not in orv::core'),
        ]
        for name, files, fault in cases:
            with self.subTest(name):
                code, out = run_on(files)
                self.assertEqual(code, 1, out)
                self.assertIn(fault, out)

    def test_comments_strings_and_preprocessor_lines_are_not_code(self):
        files = {'a/x.cpp': '// namespace orv::b { int x; }\n/* namespace orv::b {\nint y; } */\n'
                            '#define OPEN namespace orv::b {\\\n  int z;\n'
                            'namespace orv::a {\nconst char* s = "namespace orv::b { int w; }";\n'
                            'const char* r = R"x(namespace orv::b { "int v; })x";\nchar c = \'{\';\n}\n'}
        code, out = run_on(files)
        self.assertEqual(code, 0, out)
        files['a/y.h'] = '\n\n/* one\ntwo */ namespace orv::b {\nint u;\n}\n'
        code, out = run_on(files)
        self.assertEqual(code, 1, out)
        self.assertIn('a/y.h:4 defines in orv::b, not in orv::a    (line 5: int u ; …)', out)

    def test_another_prefix(self):
        files = {'runtime/r.h': 'namespace kel::runtime { int r; }\n'}
        self.assertEqual(run_on(files, '--prefix', 'kel')[0], 0)
        code, out = run_on(files)
        self.assertEqual(code, 1, out)
        self.assertIn('defines in kel::runtime, not in orv::runtime', out)


if __name__ == '__main__':
    unittest.main()
