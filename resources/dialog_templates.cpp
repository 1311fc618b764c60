// Dialog templates 100, 102, 110 and 129 as tables.
