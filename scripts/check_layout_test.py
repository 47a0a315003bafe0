#!/usr/bin/python3
"""Tests of check_layout.py on small trees: an upward include fails, the layers' own do not."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layout.py")


def run_on(files):
    with tempfile.TemporaryDirectory() as top:
        for path, text in files.items():
            os.makedirs(os.path.join(top, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(top, path), "w") as out:
                out.write(text)
        done = subprocess.run([sys.executable, CHECK, top], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckLayout(unittest.TestCase):
    def test_cases(self):
        base = {"app/run_setup.h": "", "segmentation/region_graph.h": "",
                "segmentation/test_support.h": "", "eval/test_support.h": "",
                "tests/hostile_files.h": "", "pipeline/include/vistrel/saliency_params.h": ""}
        cases = [
            ("a layer below", {"app/batch.cpp": '#include "region_graph.h"\n'}, 0, ""),
            ("public header of a layer below",
             {"app/batch.cpp": '#include "vistrel/saliency_params.h"\n'}, 0, ""),
            ("a layer above", {"segmentation/merge.cpp": '#include <vector>\n#include "run_setup.h"\n'},
             1, 'segmentation/merge.cpp:2: includes "run_setup.h" of app'),
            ("the program from the evaluation", {"eval/x.cpp": '#include "run_setup.h"\n'},
             1, 'eval/x.cpp:1: includes "run_setup.h" of app'),
            ("a name two layers hold: the one beside wins",
             {"eval/t.cpp": '#include "test_support.h"\n'}, 0, ""),
            ("test support in a test", {"photos/p_test.cpp": '#include "hostile_files.h"\n'}, 0, ""),
            ("test support outside a test", {"photos/p.cpp": '#include "hostile_files.h"\n'}, 1,
             'photos/p.cpp:1: includes "hostile_files.h" of tests'),
            ("a folder outside the layering", {"extra/x.cpp": ""}, 1, "extra/x.cpp: folder 'extra'"),
        ]
        for name, extra, status, text in cases:
            with self.subTest(name):
                code, out = run_on({**base, **extra})
                self.assertEqual(code, status, out)
                self.assertIn(text, out)


if __name__ == "__main__":
    unittest.main()
