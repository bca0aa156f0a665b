"""A small TarvoNative component: a decimal calculator with a memory in the host's settings store.

Connect it from a host script with AddIn.ConnectMainModule("calculator") while this folder is
on Python's module path (tarvo-host puts the script's folder there; the host puts its
working directory there). Every member has an English and a Russian name.
"""

import datetime
import uuid
from decimal import Decimal

from AddInDefBaseTarvoNative import AddInDefBase
from interfacing import *

# Message codes of the host: an ordinary message and a failure.
MESSAGE = 1001


@Component
class Calculator:
    # The host's services, set by the library before __init__ runs; declared so that type
    # checkers know its methods (share/stubs has the stubs of both built-in modules).
    Enterprise: AddInDefBase

    def __init__(self):
        # self.Enterprise, the host's services, is already set when this runs.
        self._total = Decimal(0)
        self._places = 2

    # --- properties -------------------------------------------------------------------

    def _get_total(self):
        return self._total

    # Read-only: the host learns from IsPropWritable that it cannot be set.
    Total = Readable("Total", "Итог")(property(_get_total))

    def _get_places(self):
        return self._places

    def _set_places(self, places):
        places = int(places)
        if places < 0:
            raise ValueError("Places cannot be negative, got %d" % places)
        self._places = places

    Places = Readable("Places", "Знаков")(property(_get_places))
    Places = Writable(property(_get_places, _set_places))

    # --- procedures -------------------------------------------------------------------

    @Procedure("Add", "Прибавить")
    def Add(self, amount=1):
        # Host numbers arrive as int, or as Decimal when they have a fraction.
        self._total += Decimal(amount)

    @Procedure("Clear", "Очистить")
    def Clear(self):
        self._total = Decimal(0)
        self.Enterprise.AddError(MESSAGE, "Calculator", "the total is cleared", 0)

    @Procedure("Save", "Сохранить")
    def Save(self, name="calculator.total"):
        self.Enterprise.Write(name, self._total)

    @Procedure("Announce", "Объявить")
    def Announce(self, text):
        self.Enterprise.SetStatusLine(text)

    # --- functions --------------------------------------------------------------------

    @Function("Sum", "Сумма")
    def Sum(self, a, b=0):
        return self._rounded(Decimal(a) + Decimal(b))

    @Function("Divide", "Разделить")
    def Divide(self, a, b):
        # Decimal raises its own DivisionByZero; the host sees the interpreter's usual one.
        if b == 0:
            raise ZeroDivisionError("cannot divide %s by zero" % a)
        return self._rounded(Decimal(a) / Decimal(b))

    @Function("Restore", "Восстановить")
    def Restore(self, name="calculator.total"):
        # (value,) when the store holds it; (None, code, text) when not; False when there is
        # no host to ask.
        answer = self.Enterprise.Read(name)
        if answer and len(answer) == 1:
            self._total = Decimal(str(answer[0]))
        return self._total

    @Function("DaysBetween", "ДнейМежду")
    def DaysBetween(self, start, end):
        return (end - start).days

    @Function("AddDays", "ДобавитьДней")
    def AddDays(self, date, days=1):
        return date + datetime.timedelta(days=int(days))

    @Function("IdOf", "ИдентификаторДля")
    def IdOf(self, text):
        # A name-based identifier: the same text always gives the same UUID.
        return uuid.uuid5(uuid.NAMESPACE_URL, "tarvo:" + text)

    @Function("IdVersion", "ВерсияИдентификатора")
    def IdVersion(self, ident):
        return ident.version

    def _rounded(self, value):
        return value.quantize(Decimal(1).scaleb(-self._places))
