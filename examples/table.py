"""A TarvoNative component that takes a table as JSON and gives a summary table back.

Connect it with AddIn.ConnectMainModule("table") (table.host does, from this folder). The host
writes its value table of sales as JSON (an array of objects, one a row) and passes the text;
the member reads it into a pandas DataFrame, with the "Date" column as datetimes, and answers a
summary by region as JSON, which the host reads back into a value table. pandas is Debian's
python3-pandas.
"""

from decimal import Decimal

from AddInDefBaseTarvoNative import AddInDefBase
from interfacing import *


@Component
class Sales:
    Enterprise: AddInDefBase

    def __init__(self):
        self._prices = None

    # A property as JSON: the host writes a table of prices ("Since" read as datetimes) and
    # reads it back as columns.
    def _get_prices(self):
        return self._prices

    def _set_prices(self, prices):
        self._prices = prices

    Prices = Readable("Prices", "Цены", json="columns")(property(_get_prices))
    Prices = Writable(property(_get_prices, _set_prices), json=JsonTable(dates="Since"))

    # sales: the rows, "Date" read as datetimes; the result (a DataFrame) written as rows.
    @Function("Summary", "Итоги", json={"sales": JsonTable(dates="Date"), "return": True})
    def Summary(self, sales):
        return self._summary(sales)

    # The same summary as columns: {"columns": [...], "data": {name: [...]}}.
    @Function("SummaryColumns", "ИтогиПоКолонкам",
              json={"sales": JsonTable(dates="Date"), "return": "columns"})
    def SummaryColumns(self, sales):
        return self._summary(sales)

    def _summary(self, sales):
        by_region = sales.groupby("Region", sort=True)
        summary = by_region.agg(Sales=("Amount", "size"), Total=("Amount", "sum"),
                                Largest=("Amount", "max"), Last=("Date", "max"))
        summary["Total"] = summary["Total"].round(2)
        return summary  # its index, Region, is written as the first column

    # Any JSON value in, any value with a JSON form out: here the exact forms of a few types.
    @Function("Totals", "Всего", json=True)
    def Totals(self, amounts):
        total = sum(Decimal(str(a)) for a in amounts)
        return {"count": len(amounts), "total": total, "exact": Decimal("0.1") * 3}

    # A value without a JSON form fails the call and says where it is.
    @Function("Broken", "Сломано", json=True)
    def Broken(self):
        return {"rows": [{"when": object()}]}
