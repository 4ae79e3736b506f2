#!/usr/bin/env python3
"""The include-cycle script on small trees: it finds a cycle, names its files, and keeps quiet without one."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "include_cycles.py"


def run(files, *extra):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            file = pathlib.Path(root, path)
            file.parent.mkdir(parents=True, exist_ok=True)
            file.write_text(text)
        done = subprocess.run([sys.executable, str(SCRIPT), "--root", root, *extra], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


class IncludeCycles(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("no cycle", {"core/a/a.hpp": '#include "core/b/b.hpp"\n', "core/b/b.hpp": "", "core/a/b.hpp": ""}, (),
             0, "no cycle among 2 folders"),
            ("core cycle of three",
             {"core/http/x.hpp": '#include "core/resolve/r.hpp"\n',
              "core/resolve/p.cpp": '#include "core/oauth2/t.hpp"\n',
              "core/oauth2/t.cpp": '  #  include "core/http/x.hpp"\n'}, (),
             1, "cycle: core/http <-> core/oauth2 <-> core/resolve\n  core/http -> core/resolve: core/http/x.hpp"),
            ("app modules", {"app/commands/r.cpp": '#include "app/crash/panic.hpp"\n',
                             "app/crash/c.cpp": '#include "app/commands/args.hpp"\n'}, (),
             1, "  app/commands -> app/crash: app/commands/r.cpp"),
            ("within one folder, app's top files and app on core are no edges",
             {"core/a/x.cpp": '#include "core/a/y.hpp"\n', "app/main.cpp": '#include "app/x/y.hpp"\n',
              "app/x/y.cpp": '#include "core/x/y.hpp"\n', "core/x/y.cpp": '#include "app/x/z.hpp"\n'}, (), 0, "no cycle"),
            ("a commented or system include is no edge",
             {"core/a/x.cpp": '// #include "core/b/y.hpp"\n#include <core/b/y.hpp>\n',
              "core/b/y.cpp": '#include "core/a/x.hpp"\n'}, (), 0, "no cycle"),
            ("an ignored edge", {"app/a/x.cpp": '#include "app/b/y.hpp"\n', "app/b/y.cpp": '#include "app/a/x.hpp"\n'},
             ("--ignore-edge", "app/a:app/b"), 0, "no cycle"),
            ("a stale ignored edge fails", {"app/a/x.cpp": ""}, ("--ignore-edge", "app/a:app/b"), 1, "no longer exists"),
        ]
        for name, files, extra, code, text in cases:
            with self.subTest(name):
                got_code, output = run(files, *extra)
                self.assertEqual(got_code, code, output)
                self.assertIn(text, output)


if __name__ == "__main__":
    unittest.main()
