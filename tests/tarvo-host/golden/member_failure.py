# A component whose member warns, and one whose member fails two frames down.
import warnings

from interfacing import *


def ratio(a, b):
    return a / b


@Component
class Members:
    @Function("Careful")
    def Careful(self):
        warnings.warn("the old road is going away", FutureWarning)
        return 1

    @Function("Divide")
    def Divide(self, a, b):
        return ratio(a, b)
