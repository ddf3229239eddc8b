class PDFException(Exception):
    pass


class PDFNotImplementedError(PDFException):
    pass
