run drox 'table.drx';
run drox 'divzero.drx';
