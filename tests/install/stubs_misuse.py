# A component module that uses the stubs of the built-in modules right and wrong: mypy must
# report an error on exactly the lines marked "rejected", and on no other.
from AddInDefBaseTarvoNative import AddInDefBase
from interfacing import *


@Component
class Misused:
    Enterprise: AddInDefBase

    def _get(self):
        return 1

    def _set(self, value):
        pass

    Value = Readable("Value", "Значение")(property(_get))
    Value = Writable(property(_get, _set))
    Bare = Readable("Bare")(_get)  # rejected: Readable takes a property, not a function
    Named = Writable("Named")  # rejected: Writable takes the property itself, not names
    Number = Readable(1)(property(_get))  # rejected: names are text

    @Procedure("Report", "Доложить")
    def Report(self, text, code=0):
        self.Enterprise.AddError(1001, "Misused", text, code)
        self.Enterprise.AddError(1001, "Misused", text)  # rejected: scode is missing
        self.Enterprise.Write("key", [1, 2])  # rejected: a list reaches the host as an empty value
        self.Enterprise.Write(PropName="key", Var=text)
        self.Enterprise.ExternalEvent("Misused", "event")  # rejected: Data is missing
        self.Enterprise.SetStatusLine()  # rejected: the text is missing
        self.Enterprise.Notify(text)  # rejected: the host has no such service
        answer = self.Enterprise.Read("key")
        first = answer[0]  # rejected: Read answers False when there is no host
        if answer:
            first = answer[0]
        depth: str = self.Enterprise.GetEventBufferDepth()  # rejected: the depth is an int

    @Function
    def Plain(self):
        return 1

    @Function(keyword="x")  # rejected: names are given by position
    def Keyword(self):
        return 2

    @Procedure(1)  # rejected: names are text
    def Numbered(self):
        pass

    @Function("Sideways", json="sideways")  # rejected: a result is written as rows or columns
    def Sideways(self):
        return 3

    @Function("Table", json={"rows": JsonTable(dates=1)})  # rejected: dates names columns by text
    def Table(self, rows):
        return rows
