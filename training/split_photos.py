#!/usr/bin/python3
"""Splits the training photos into those the model is fitted on and those settings are chosen on.

usage: split_photos.py IMAGES_DIR FIT_COUNT OUT_FIT OUT_VALIDATE
The photos' names (file names without extension, byte order) are shuffled by a fixed seed; the
first FIT_COUNT go to OUT_FIT, the rest to OUT_VALIDATE, one name a line in byte order.
"""

import os
import random
import sys

SEED = 20


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    folder, count, fit_path, validate_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    names = sorted(os.path.splitext(name)[0] for name in os.listdir(folder)
                   if name.lower().endswith((".jpg", ".png")))
    random.Random(SEED).shuffle(names)
    for path, chosen in ((fit_path, names[:count]), (validate_path, names[count:])):
        with open(path, "w") as out:
            out.writelines(name + "\n" for name in sorted(chosen))


if __name__ == "__main__":
    main()
