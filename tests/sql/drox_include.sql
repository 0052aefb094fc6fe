run drox 'inc.drx';
run drox 'broken.drx';
