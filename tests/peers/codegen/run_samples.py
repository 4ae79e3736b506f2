# Runs the generated Python samples of many folders in one interpreter, one after another: each
# folder gets out.txt (what the sample printed, or its traceback) and status (0 or 1).
# Usage: python3 run_samples.py FOLDER...
import contextlib
import io
import runpy
import sys
import traceback

for folder in sys.argv[1:]:
    out = io.StringIO()
    status = 0
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
        try:
            runpy.run_path(folder + "/sample.py", run_name="__main__")
        except SystemExit as e:
            status = 0 if e.code in (None, 0) else 1
        except BaseException:
            traceback.print_exc()
            status = 1
    with open(folder + "/out.txt", "w", encoding="utf-8") as f:
        f.write(out.getvalue())
    with open(folder + "/status", "w") as f:
        f.write(str(status))
