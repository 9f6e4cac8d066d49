"""The layer check on small trees and on a copy of this repository with a
planted bad include."""

import io
import os
import shutil
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout

REPO = os.path.abspath(os.environ.get('TARVIX_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..', '..')))
sys.path.insert(0, os.path.join(REPO, 'tools', 'layers'))
import check_layers  # noqa: E402

TABLE = """\
[low]
src/core
src/core/json
[mid]
src/dsp/a
src/dsp/b
[top]
src/app
tests/...
"""


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w', encoding='utf-8') as f:
            f.write(text)


def run(root, build=None):
    """(exit status, problem lines) of one check."""
    err = io.StringIO()
    args = ['--root', root, '--table', os.path.join(root, 'layers.txt')]
    if build:
        args += ['--build', build]
    with redirect_stderr(err), redirect_stdout(io.StringIO()):
        status = check_layers.main(args)
    return status, [l for l in err.getvalue().splitlines() if not l.startswith('check_layers:')]


BASE = {
    'layers.txt': TABLE,
    'src/core/result.hpp': '#pragma once\n',
    'src/core/json/record.hpp': '#pragma once\n#include "core/result.hpp"\n',
    'src/dsp/a/a.hpp': '#pragma once\n#include "core/json/record.hpp"\n#include <vector>\n',
    'src/dsp/b/b.hpp': '#pragma once\n#include "dsp/a/a.hpp"\n',
    'src/app/main.cpp': '#include "dsp/b/b.hpp"\n#include "app/local.hpp"\n',
    'src/app/local.hpp': '#pragma once\n',
    'tests/x/deep/t.cpp': '#include "dsp/a/a.hpp"\n#include "tests/x/h.hpp"\n',
    'tests/x/h.hpp': '#pragma once\n',
}


class LayerRules(unittest.TestCase):
    CASES = [
        ('a clean tree passes', {}, []),
        ('an include that climbs a layer',
         {'src/core/json/record.hpp': '#include "dsp/a/a.hpp"\n'},
         ['src/core/json/record.hpp:1: includes src/dsp/a/a.hpp: src/core/json (low) climbs to src/dsp/a (mid)']),
        ('two folders of one layer that include each other',
         {'src/dsp/a/a.cpp': '#include "dsp/b/b.hpp"\n'},
         ['include cycle between folders src/dsp/a -> src/dsp/b -> src/dsp/a: src/dsp/a/a.cpp:1 includes '
          'src/dsp/b/b.hpp; src/dsp/b/b.hpp:2 includes src/dsp/a/a.hpp']),
        ('a cycle through three folders of the lowest layer',
         {'src/core/result.hpp': '#include "dsp/a/a.hpp"\n', 'src/dsp/a/a.hpp': '#include "core/json/record.hpp"\n',
          'src/core/x.hpp': '#include "core/json/record.hpp"\n', 'src/core/json/j.cpp': '#include "core/x.hpp"\n'},
         ['src/core/result.hpp:1: includes src/dsp/a/a.hpp: src/core (low) climbs to src/dsp/a (mid)',
          'include cycle between folders src/core -> src/core/json -> src/core: src/core/x.hpp:1 includes '
          'src/core/json/record.hpp; src/core/json/j.cpp:1 includes src/core/x.hpp']),
        ('a folder of src/ missing from the table', {'src/new/n.cpp': '#include "core/result.hpp"\n'},
         ['src/new: holds C++ files but is in no layer of the table']),
        ('an include of a folder outside every layer',
         {'src/app/main.cpp': '#include "bench/b.hpp"\n', 'bench/b.hpp': '#pragma once\n'},
         ['src/app/main.cpp:1: includes bench/b.hpp, whose folder bench is in no layer']),
        ('a folder named twice in the table', {'layers.txt': TABLE + '[more]\nsrc/app\n'},
         ['layers.txt: src/app is in both [top] and [more]']),
    ]

    def test_cases(self):
        for title, changes, expected in self.CASES:
            with self.subTest(title), tempfile.TemporaryDirectory() as root:
                files = dict(BASE)
                files.update(changes)
                write_tree(root, files)
                status, problems = run(root)
                problems = [p.replace(root + '/', '') for p in problems]
                self.assertEqual(problems, expected)
                self.assertEqual(status, 1 if expected else 0)


def target_list(build, source, targets):
    """build/layers/targets.txt as CMake writes it: (name, type, sources, links, interface links)."""
    os.makedirs(os.path.join(build, 'layers'))
    with open(os.path.join(build, 'layers', 'targets.txt'), 'w') as f:
        for name, kind, sources, links, ilinks in targets:
            folder = os.path.join(source, os.path.dirname(sources[0]))
            f.write(f'target {name} {kind} {folder}\n')
            for s in sources:
                f.write(f'source {os.path.basename(s) if not s.startswith("$<") else s}\n')
            for l in links:
                f.write(f'link {l}\n')
            for l in ilinks:
                f.write(f'ilink {l}\n')


class LinkRule(unittest.TestCase):
    FILES = dict(BASE, **{
        'src/core/result.cpp': '#include "core/result.hpp"\n',
        'src/dsp/a/a.cpp': '#include "dsp/a/a.hpp"\n',
        'src/dsp/a/extra.cpp': '',
        'src/dsp/a/only_declared.hpp': '#pragma once\n',
        'src/dsp/b/b.cpp': '#include "dsp/b/b.hpp"\n#include "dsp/a/only_declared.hpp"\n',
        'src/dsp/b/mid.cpp': '',
    })
    # Libraries link PUBLIC: what they link is in their interface too.
    LIBS = [('core', 'STATIC_LIBRARY', ['src/core/result.cpp'], [], []),
            ('a', 'STATIC_LIBRARY', ['src/dsp/a/a.cpp'], ['core', 'Threads::Threads'], ['core']),
            ('a_extra', 'STATIC_LIBRARY', ['src/dsp/a/extra.cpp'], [], [])]
    CASES = [
        ('every included library linked, through interface links too',
         [('b', 'STATIC_LIBRARY', ['src/dsp/b/b.cpp'], ['a'], ['a'])], []),
        ('a library linked privately only by a library in between',
         [('mid', 'STATIC_LIBRARY', ['src/dsp/b/mid.cpp'], ['a'], ['$<LINK_ONLY:a>']),
          ('b', 'STATIC_LIBRARY', ['src/dsp/b/b.cpp'], ['mid'], ['mid'])],
         ['src/dsp/b/b.hpp:2: target b includes src/dsp/a/a.hpp of a, which it does not link',
          'src/dsp/b/b.cpp:2: target b includes src/dsp/a/only_declared.hpp of a or a_extra, which it does not link']),
        ('objects of a library as sources count as linking it',
         [('b', 'EXECUTABLE', ['src/dsp/b/b.cpp', '$<TARGET_OBJECTS:a>'], ['core'], [])], []),
        ('a header of a library the target does not link',
         [('b', 'STATIC_LIBRARY', ['src/dsp/b/b.cpp'], ['a_extra'], ['a_extra'])],
         ['src/dsp/b/b.hpp:2: target b includes src/dsp/a/a.hpp of a, which it does not link']),
        ('a header without a source of its own, in a folder of two libraries',
         [('b', 'STATIC_LIBRARY', ['src/dsp/b/b.cpp'], ['core'], ['core'])],
         ['src/dsp/b/b.cpp:2: target b includes src/dsp/a/only_declared.hpp of a or a_extra, which it does not link',
          'src/dsp/b/b.hpp:2: target b includes src/dsp/a/a.hpp of a, which it does not link']),
        ('a header listed by a header-only library belongs to it alone',
         [('hdr', 'INTERFACE_LIBRARY', ['src/dsp/a/only_declared.hpp'], [], []),
          ('b', 'STATIC_LIBRARY', ['src/dsp/b/b.cpp'], ['a'], ['a'])],
         ['src/dsp/b/b.cpp:2: target b includes src/dsp/a/only_declared.hpp of hdr, which it does not link']),
        ('an executable is checked like a library',
         [('b', 'STATIC_LIBRARY', ['src/dsp/b/b.cpp'], ['a'], ['a']),
          ('prog', 'EXECUTABLE', ['src/app/main.cpp'], ['a'], [])],
         ['src/app/main.cpp:1: target prog includes src/dsp/b/b.hpp of b, which it does not link']),
    ]

    def test_cases(self):
        for title, extra, expected in self.CASES:
            with self.subTest(title), tempfile.TemporaryDirectory() as root:
                write_tree(root, self.FILES)
                build = os.path.join(root, 'out')
                target_list(build, root, self.LIBS + extra)
                status, problems = run(root, build)
                problems = sorted(p.replace(root + '/', '') for p in problems)
                self.assertEqual(problems, sorted(expected))
                self.assertEqual(status, 1 if expected else 0)


def copy_sources(dest):
    """The repository's C++ files under src/, libs/, tools/ and its layer table."""
    for top in ('src', 'libs', 'tools'):
        for dirpath, dirnames, filenames in os.walk(os.path.join(REPO, top)):
            dirnames[:] = [d for d in dirnames if d != 'node_modules']
            for name in filenames:
                if check_layers.is_cpp(name) or name == 'layers.txt':
                    src = os.path.join(dirpath, name)
                    out = os.path.join(dest, os.path.relpath(src, REPO))
                    os.makedirs(os.path.dirname(out), exist_ok=True)
                    shutil.copyfile(src, out)


class PlantedInRepository(unittest.TestCase):
    """The real table catches a bad include planted into a copy of the tree."""

    PLANTS = [
        ('src/dsp/graph/unit.cpp', '#include "commands/audio/send.hpp"\n',
         'src/dsp/graph/unit.cpp:1: includes src/commands/audio/send.hpp: src/dsp/graph (dsp) climbs to '
         'src/commands/audio (commands)'),
        ('libs/zadezma/fft.cpp', '#include "core/result.hpp"\n',
         'libs/zadezma/fft.cpp:1: includes src/core/result.hpp: libs/zadezma (libs) climbs to src/core (base)'),
        ('src/core/result.hpp', '#include "core/json/record.hpp"\n',
         'include cycle between folders src/core -> src/core/json -> src/core: src/core/result.hpp:1 includes '
         'src/core/json/record.hpp; '),
    ]

    def test_plants(self):
        with tempfile.TemporaryDirectory() as root:
            copy_sources(root)
            table = os.path.join(root, 'tools', 'layers', 'layers.txt')
            for path, line, expected in self.PLANTS:
                with self.subTest(path):
                    full = os.path.join(root, path)
                    with open(full, encoding='utf-8') as f:
                        original = f.read()
                    with open(full, 'w', encoding='utf-8') as f:
                        f.write(line + original)
                    try:
                        err = io.StringIO()
                        with redirect_stderr(err), redirect_stdout(io.StringIO()):
                            status = check_layers.main(['--root', root, '--table', table])
                    finally:
                        with open(full, 'w', encoding='utf-8') as f:
                            f.write(original)
                    self.assertEqual(status, 1)
                    self.assertTrue(any(l.startswith(expected) for l in err.getvalue().splitlines()),
                                    err.getvalue())


if __name__ == '__main__':
    unittest.main()
