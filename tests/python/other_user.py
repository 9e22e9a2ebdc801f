"""Python run as "nobody", who owns neither a store nor its folder, on a store the tests (run as
root) made: the folder they share and the command that runs such a process."""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

#: Runs a command as "nobody".
AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


@contextlib.contextmanager
def shared_folder(mode):
    """A folder of its own, of `mode` (other users may enter it), removed after."""
    folder = tempfile.mkdtemp(prefix="qavo-shared-")
    try:
        os.chmod(folder, mode)
        yield folder
    finally:
        shutil.rmtree(folder)


def python_as_nobody(code, path):
    """The command and environment that run `code` as "nobody" with the store at `path` as its
    argument; the test is skipped where the package or the store's folder is closed to that user
    (found before, so that what `code` does fails the test as it should)."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    probe = "import qavo_vodoziv.indexer; open(__import__('sys').argv[1])"
    if subprocess.run([*AS_NOBODY, sys.executable, "-c", probe, path], env=env, cwd=os.path.dirname(path),
                      capture_output=True).returncode != 0:
        pytest.skip("the package or the temporary folder is closed to other users here")
    return [*AS_NOBODY, sys.executable, "-c", code, path], env
