"""Prints the folder, relative to PREFIX, where this interpreter looks for packages installed
under PREFIX; run when the package is installed (python/CMakeLists.txt).

    python3 install_folder.py PREFIX

The user's own folder (site.getusersitepackages()) for a prefix equal to site.USER_BASE
(~/.local); the Debian scheme's dist-packages for /usr; the default scheme's folder when it lies
under the prefix (/usr/local/lib/python3.X/dist-packages on Debian); otherwise the plain
<prefix>/lib/python3.X/site-packages, which then has to be put on PYTHONPATH."""

import os
import site
import sys
import sysconfig


def install_folder(prefix):
    prefix = os.path.realpath(prefix)

    def under_prefix(path):
        return os.path.commonpath([os.path.realpath(path), prefix]) == prefix

    if os.path.realpath(site.getuserbase()) == prefix:
        path = site.getusersitepackages()
    elif prefix == "/usr" and "deb_system" in sysconfig.get_scheme_names():
        path = sysconfig.get_path("platlib", "deb_system")
    else:
        path = sysconfig.get_path("platlib")
        if not under_prefix(path):
            path = sysconfig.get_path("platlib", "posix_prefix",
                                      vars={"base": prefix, "platbase": prefix})
    return os.path.relpath(os.path.realpath(path), prefix)


if __name__ == "__main__":
    print(install_folder(sys.argv[1]), end="")
