#!/usr/bin/python3
"""Writes the bundled dBase sample samples/STOCK.DBF with its memo file STOCK.DBT: a warehouse
stock list in CP866 (dBase III+ with memo), made with python3-dbf.

Run from the source root: /usr/bin/python3 tools/make_samples_dbase.py
"""
import datetime
import os

import dbf

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BASE = os.path.join(ROOT, 'samples', 'stock')

GOODS = [
    ('Молоко пастеризованное 3,2%', 'л', 62.90, 'Молочный комбинат "Заря"'),
    ('Кефир 1%', 'л', 58.40, 'Молочный комбинат "Заря"'),
    ('Сметана 20%', 'кг', 214.00, 'Молочный комбинат "Заря"'),
    ('Хлеб "Бородинский"', 'шт', 47.50, 'Хлебозавод №3'),
    ('Батон нарезной', 'шт', 39.90, 'Хлебозавод №3'),
    ('Сахар-песок', 'кг', 71.20, 'ООО "Сластёна"'),
    ('Соль поваренная йодированная', 'кг', 18.60, 'ООО "Соляная пристань"'),
    ('Гречка ядрица', 'кг', 96.00, 'Агрохолдинг "Поле"'),
    ('Рис круглозёрный', 'кг', 88.30, 'Агрохолдинг "Поле"'),
    ('Масло подсолнечное рафинированное', 'л', 142.00, 'Маслозавод "Южный"'),
    ('Чай чёрный байховый', 'уп', 119.00, 'Чаеразвесочная фабрика'),
    ('Кофе растворимый', 'уп', 389.00, 'ООО "Бодрость"'),
    ('Яйцо куриное С1', 'дес', 109.90, 'Птицефабрика "Рассвет"'),
    ('Мука пшеничная в/с', 'кг', 54.70, 'Мельница "Жернов"'),
    ('Макароны "Рожки"', 'уп', 63.00, 'ООО "Паста"'),
    ('Огурцы свежие', 'кг', 149.00, 'Тепличный комбинат'),
    ('Помидоры', 'кг', 189.00, 'Тепличный комбинат'),
    ('Картофель', 'кг', 32.00, 'КФХ Ерёмина'),
    ('Лук репчатый', 'кг', 29.50, 'КФХ Ерёмина'),
    ('Яблоки "Антоновка"', 'кг', 99.00, 'Сад "Ранетка"'),
]

NOTES = {
    0: 'Хранить при температуре от +2 до +6 °C.\r\nСрок годности - 5 суток.',
    3: 'Поставка ежедневно до 7:00.',
    9: 'Партия 2024/118, сертификат соответствия приложен.',
    12: 'Бой при приёмке: 2 дес.\r\nАкт №17 от 14.03.2024.',
    19: 'Урожай прошлого года; проверить на порчу до конца месяца.',
}


def main():
    for ext in ('.dbf', '.dbt', '.DBF', '.DBT'):
        if os.path.exists(BASE + ext):
            os.remove(BASE + ext)
    table = dbf.Table(BASE + '.dbf',
                      'CODE N(6,0); NAME C(40); UNIT C(4); PRICE N(10,2); QTY N(8,0); '
                      'ARRIVED D; INSTOCK L; SUPPLIER C(30); NOTE M',
                      dbf_type='db3', codepage='cp866')
    table.open(mode=dbf.READ_WRITE)
    start = datetime.date(2024, 3, 1)
    for i, (name, unit, price, supplier) in enumerate(GOODS):
        qty = (i * 37 + 11) % 250
        table.append((1000 + i, name, unit, price, qty, start + datetime.timedelta(days=i % 14),
                      qty > 0 and i % 7 != 6, supplier, NOTES.get(i, '')))
    table.close()
    os.rename(BASE + '.dbf', os.path.join(ROOT, 'samples', 'STOCK.DBF'))
    os.rename(BASE + '.dbt', os.path.join(ROOT, 'samples', 'STOCK.DBT'))


if __name__ == '__main__':
    main()
