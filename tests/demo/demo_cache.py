"""What the demo tests take from the cache that set-up fills (third_party/demo-weights): its
Python packages and the demo scripts on the path. A test whose pieces are not there ends with
exit status 77, which ctest counts as skipped."""
import importlib
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CACHE = os.path.join(ROOT, "third_party", "demo-weights")


def require(modules, files=()):
    """Puts the cache's packages and scripts/demo on the path; skips unless every module
    imports and every file is in the cache."""
    sys.path.insert(0, os.path.join(CACHE, "python"))
    sys.path.insert(0, os.path.join(ROOT, "scripts", "demo"))
    for name in modules:
        try:
            importlib.import_module(name)
        except ImportError as e:
            print(f"skipped: {e}: scripts/fetch-demo-weights has not run")
            sys.exit(77)
    for name in files:
        if not os.path.isfile(os.path.join(CACHE, name)):
            print(f"skipped: no {name}: scripts/fetch-demo-weights has not run")
            sys.exit(77)
