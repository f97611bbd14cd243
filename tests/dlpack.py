"""DLPack capsules over memory a test chooses, for arrays that claim to live
on another device: NumPy can only make host arrays."""

import ctypes

CPU, CUDA = 1, 2
UINT, FLOAT = 1, 2  # DLPack type codes


class Device(ctypes.Structure):
    _fields_ = [("device_type", ctypes.c_int32), ("device_id", ctypes.c_int32)]


class DataType(ctypes.Structure):
    _fields_ = [("code", ctypes.c_uint8), ("bits", ctypes.c_uint8), ("lanes", ctypes.c_uint16)]


class Tensor(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("device", Device), ("ndim", ctypes.c_int32),
                ("dtype", DataType), ("shape", ctypes.POINTER(ctypes.c_int64)),
                ("strides", ctypes.POINTER(ctypes.c_int64)), ("byte_offset", ctypes.c_uint64)]


class ManagedTensor(ctypes.Structure):
    _fields_ = [("tensor", Tensor), ("manager_ctx", ctypes.c_void_p),
                ("deleter", ctypes.c_void_p)]


_new_capsule = ctypes.pythonapi.PyCapsule_New
_new_capsule.restype = ctypes.py_object
_new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]

# The records a capsule points at, kept for the life of the process (the
# capsules have no deleter).
_kept = []


def capsule(data, shape, code, bits, device_type=CPU, byte_offset=0):
    """A "dltensor" capsule over `data` (an address), contiguous, of the
    given shape and element type, on `device_type`."""
    extents = (ctypes.c_int64 * len(shape))(*shape)
    managed = ManagedTensor(Tensor(data, Device(device_type, 0), len(shape),
                                   DataType(code, bits, 1), extents, None, byte_offset),
                            None, None)
    _kept.extend((extents, managed))
    return _new_capsule(ctypes.addressof(managed), b"dltensor", None)
