# Types of the vistrel package's functions; see their docstrings for what they do.
from typing import Any, Optional, Sequence, Tuple, Union
import os

import numpy as np
import numpy.typing as npt

MAX_PIXELS: int
MAX_WORK_SIZE: int
DEFAULT_SCALES: Tuple[int, int]
__version__: str

class MessageLayoutError(RuntimeError): ...

LabelMaps = Tuple[npt.NDArray[np.int32], npt.NDArray[np.int32], npt.NDArray[np.int32]]
SegmentImages = Tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8], npt.NDArray[np.uint8]]

def load_photo(path: Union[str, os.PathLike[str]], *,
               max_pixels: int = ...) -> npt.NDArray[np.uint8]: ...
def saliency_map(image: npt.NDArray[np.uint8], *, scales: Sequence[int] = ...,
                 work_size: Optional[int] = ...) -> npt.NDArray[np.uint8]: ...
def segment(image: npt.NDArray[np.uint8], *, scales: Sequence[int] = ...,
            smooth: bool = ...) -> Tuple[LabelMaps, SegmentImages]: ...
def evaluate(maps_dir: Union[str, os.PathLike[str]], masks_dir: Union[str, os.PathLike[str]], *,
             images_dir: Optional[Union[str, os.PathLike[str]]] = ...,
             name: Optional[str] = ...) -> dict[str, Any]: ...
