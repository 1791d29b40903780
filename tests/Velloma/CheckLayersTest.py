#!/usr/bin/env python3
"""scripts/check-layers on small trees of its own: which includes it lets pass.

    python3 tests/Velloma/CheckLayersTest.py
"""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'check-layers')


def check(files):
    """Runs the script on a tree holding files (path under src/Velloma -> text)."""
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = os.path.join(root, 'src', 'Velloma', name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
        run = subprocess.run(['bash', SCRIPT, root], capture_output=True, text=True)
        return run.returncode, run.stderr


class CheckLayers(unittest.TestCase):
    def test_includes(self):
        cases = [
            # (include in Dom/Velloma.Document.cpp, passes)
            ('"Velloma/Css/Velloma.Style.h"', True),
            ('"Velloma/Dom/Velloma.Element.h"', True),
            ('"Velloma.Element.h"', True),
            ('"./Velloma.Element.h"', True),
            ('<vector>', True),
            ('"Velloma/Paint/Velloma.Canvas.h"', False),
            ('"../Paint/Velloma.Canvas.h"', False),
            ('"../Base/Velloma.Types.h"', False),  # a lower layer, but past the layer check
            ('"..\\\\Paint\\\\Velloma.Canvas.h"', False),
            ('"Velloma\\Paint\\Velloma.Canvas.h"', False),
            ('"Velloma\\Css\\Velloma.Style.h"', True),
            ('"Velloma/Dom/../Paint/Velloma.Canvas.h"', False),
            ('"../../Forms/Forms.Controls.h"', False),
            ('"/abs/Velloma.Canvas.h"', False),
            ('"Forms/Forms.Controls.h"', False),
            ('<Velloma/Css/Velloma.Style.h>', True),
            ('<Velloma/Paint/Velloma.Canvas.h>', False),
            ('<Forms/Forms.Controls.h>', False),
            ('<Velloma/Dom/../Paint/Velloma.Canvas.h>', False),
        ]
        for include, passes in cases:
            with self.subTest(include=include):
                rc, err = check({'Dom/Velloma.Document.cpp': f'#include {include}\n',
                                 'Paint/Velloma.Canvas.h': '', 'Base/Velloma.Types.h': ''})
                self.assertEqual(rc == 0, passes, err)
                if not passes:
                    self.assertIn('Velloma.Document.cpp:1:', err)

    def test_relative_include_inside_view_may_not_reach_the_class_library(self):
        rc, err = check({'View/Velloma.HtmlView.cpp': '#include "../../Forms/Forms.Controls.h"\n'})
        self.assertNotEqual(rc, 0)
        self.assertIn('leaves src/Velloma/View', err)


if __name__ == '__main__':
    unittest.main(verbosity=2)
