"""A host that loads the library with ctypes the way the billing host loads
it, makes one export call and exits with the export's result.

usage: host.py LIBRARY EXPORT MODE TABLE_PATH"""

import ctypes
import sys


def main():
    library, export, mode, table = sys.argv[1:5]
    lib = ctypes.CDLL(library)
    fn = getattr(lib, export)
    fn.argtypes = [ctypes.c_int32, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    fn.restype = ctypes.c_int32
    # The second and fourth arguments are never read: pass invalid pointers.
    result = fn(int(mode), 0xDEADBEEF, table.encode("gbk"), 0x1)
    sys.exit(result)


if __name__ == "__main__":
    main()
