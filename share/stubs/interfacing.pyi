# Type stubs of interfacing, the built-in module with which a component module declares its
# class and members. Installed as the stub package interfacing-stubs, or with share/stubs on
# mypy's path (MYPYPATH), they check a component module as the library will use it. The host
# services object is typed as self.Enterprise once the class says so:
#
#     from AddInDefBaseTarvoNative import AddInDefBase
#
#     @Component
#     class Calculator:
#         Enterprise: AddInDefBase  # set by the library before __init__ runs
from typing import Any, Callable, Iterable, Literal, Mapping, TypeVar, overload

from AddInDefBaseTarvoNative import AddInDefBase

__all__ = [
    "VERSION",
    "TARGETPLATFORM",
    "EPLATFORMCLASS",
    "IB5826CA69712448A99067B6F1938F6B2",
    "D0C4EF5E1030946E0B35458F15D7B79D3",
    "Component",
    "Readable",
    "Writable",
    "Procedure",
    "Function",
    "JsonTable",
]

VERSION: str
TARGETPLATFORM: str
EPLATFORMCLASS: None
# The class of the most recent Component declaration, and the registry of declared members.
IB5826CA69712448A99067B6F1938F6B2: type[UsesEnterprise] | None
D0C4EF5E1030946E0B35458F15D7B79D3: dict[str, Any]

_C = TypeVar("_C", bound=type)
_F = TypeVar("_F", bound=Callable[..., Any])

class UsesEnterprise:
    Enterprise: AddInDefBase
    def __init__(self, inter: AddInDefBase) -> None: ...
    def ExplicitDone(self) -> None: ...

def getargs(func: Callable[..., Any]) -> list[str]: ...

# The component class: its __init__ takes no argument but self; self.Enterprise is set first.
def Component(cls: _C) -> _C: ...

# A parameter that takes a table as JSON text, rows or columns, read into a pandas DataFrame
# (a dict of numpy arrays without pandas); the columns named in dates become datetimes.
class JsonTable:
    dates: tuple[str, ...]
    def __init__(self, dates: str | Iterable[str] = ...) -> None: ...

# json= of a member: True (or "rows"): its text arguments are JSON and its result is JSON text,
# a DataFrame as rows; "columns": a DataFrame as columns. A mapping names the JSON parameters
# (True, or a JsonTable) and, under "return", the result's form; the other parameters are plain.
_ResultForm = bool | Literal["rows", "columns"]
_Json = _ResultForm | Mapping[str, bool | str | JsonTable]

# A property the host reads, under each of the names: Readable("Total", "Итог")(property(get));
# with json=, its value is written as JSON text. timeout: the deadline in seconds of the host's
# reads (0: none; left out: the component's).
def Readable(*names: str, json: _ResultForm = ..., timeout: float | None = None) -> Callable[[property], property]: ...

# The same property with its setter, so the host may also write it; with json=, the host's
# text is read as JSON (a JsonTable: as a table) before the setter gets it.
@overload
def Writable(prp: property, json: bool | JsonTable = ...) -> property: ...
@overload
def Writable(*, json: bool | JsonTable) -> Callable[[property], property]: ...

# A method the host calls without a value back, under each of the names; used bare, under
# its own name.
@overload
def Procedure(func: _F, /) -> _F: ...
@overload
def Procedure(*names: str, json: _Json = ..., timeout: float | None = None) -> Callable[[_F], _F]: ...

# A method whose result the host receives, under each of the names; used bare, under its own
# name.
@overload
def Function(func: _F, /) -> _F: ...
@overload
def Function(*names: str, json: _Json = ..., timeout: float | None = None) -> Callable[[_F], _F]: ...

# Raised in a member whose host call passed its deadline, and again while it keeps running.
class CallTimeout(BaseException): ...

# The deadline in seconds of the called component's calls (0 or None: none); answers the old one.
def set_call_timeout(seconds: float | None) -> float: ...
def call_timeout() -> float: ...
