"""Errors the generator reports to its caller."""


class CheckError(Exception):
    """The input data is inconsistent; carries one message per problem."""

    def __init__(self, problems):
        super().__init__("\n".join(problems))
        self.problems = list(problems)
