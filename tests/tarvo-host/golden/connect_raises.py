# A component module whose import fails, as one does when what it needs is missing.
raise RuntimeError("the component cannot start: calculator.ini is missing")
