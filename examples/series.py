"""A TarvoNative component that uses numpy: a series of measurements and its statistics.

Connect it with AddIn.ConnectMainModule("series") (series.host does, from this folder). The
measurements are kept in a numpy array; the host adds them one at a time or as a text of
numbers, and asks for the mean, median, standard deviation, percentiles, the trend and a
histogram. numpy is Debian's python3-numpy, imported by the embedded interpreter like any
other package.
"""

import numpy as np

from AddInDefBaseTarvoNative import AddInDefBase
from interfacing import *


@Component
class Series:
    Enterprise: AddInDefBase

    def __init__(self):
        self._values: np.ndarray = np.empty(0)

    # numpy's float64 is a float and reaches the host as a number; its int64 is not an int,
    # so counts are handed over as int().
    def _get_count(self):
        return int(self._values.size)

    Count = Readable("Count", "Количество")(property(_get_count))

    @Procedure("Add", "Добавить")
    def Add(self, value):
        self._values = np.append(self._values, float(value))

    @Procedure("AddText", "ДобавитьТекст")
    def AddText(self, text):
        # Numbers separated by spaces or semicolons: the host passes no arrays.
        numbers = np.array(str(text).replace(";", " ").split(), dtype=float)
        self._values = np.append(self._values, numbers)

    @Procedure("Clear", "Очистить")
    def Clear(self):
        self._values = np.empty(0)

    @Function("Mean", "Среднее")
    def Mean(self):
        return float(np.mean(self._measured()))

    @Function("Median", "Медиана")
    def Median(self):
        return float(np.median(self._measured()))

    @Function("StdDev", "СтандартноеОтклонение")
    def StdDev(self):
        # Of a sample: divided by n - 1.
        values = self._measured(at_least=2)
        return float(np.std(values, ddof=1))

    @Function("Percentile", "Процентиль")
    def Percentile(self, q):
        return float(np.percentile(self._measured(), float(q)))

    @Function("Trend", "Тренд")
    def Trend(self):
        # The slope of the least-squares line through the measurements, per measurement.
        values = self._measured(at_least=2)
        slope, _ = np.polyfit(np.arange(values.size), values, 1)
        return float(slope)

    @Function("Histogram", "Гистограмма")
    def Histogram(self, bins=5):
        counts, edges = np.histogram(self._measured(), bins=int(bins))
        return ", ".join("%g..%g: %d" % (lo, hi, n) for lo, hi, n in zip(edges, edges[1:], counts))

    def _measured(self, at_least=1):
        # numpy would answer nan with a warning; the host gets a plain error instead.
        if self._values.size < at_least:
            raise ValueError("the series has %d measurement(s), %d needed" % (self._values.size, at_least))
        return self._values
