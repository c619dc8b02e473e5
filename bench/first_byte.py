#!/usr/bin/python3
"""The time from a command's start to the first byte it writes into an empty folder:
   first_byte.py FOLDER COMMAND
COMMAND is a shell command line writing one file into FOLDER (under any name: a program that
writes a temporary file and renames it at the end is caught at its temporary file). The folder
is looked at every half millisecond; the command then runs to its end. Prints the seconds to
the first byte and the seconds to the end; exits with the command's status."""
import os
import subprocess
import sys
import time


def main():
    folder, command = sys.argv[1], sys.argv[2]
    if os.listdir(folder):
        sys.exit(f'first_byte.py: {folder} is not empty')
    start = time.perf_counter()
    child = subprocess.Popen(['bash', '-c', command], stdout=subprocess.DEVNULL)
    first = None
    while first is None and child.poll() is None:
        with os.scandir(folder) as entries:
            for entry in entries:
                try:
                    if entry.stat().st_size > 0:
                        first = time.perf_counter() - start
                        break
                except FileNotFoundError:
                    pass
        if first is None:
            time.sleep(0.0005)
    status = child.wait()
    end = time.perf_counter() - start
    if first is None:
        first = end
    print(f'{first:.4f} {end:.4f}')
    sys.exit(status)


if __name__ == '__main__':
    main()
