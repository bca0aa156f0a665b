# A component module that does not compile.
def broken(:
    pass
