package main

import (
	"fmt"
	"io"
	"net/http"
	"strings"
)

func main() {
	payload := strings.NewReader("line1\r\nsays \"hi\" #`tick`\n")

	req, err := http.NewRequest("GET|touch pwned", "https://x.test/it's?a=$(id)", payload)
	if err != nil {
		panic(err)
	}
	req.Header.Add("X-Ctl", "a\u0001\tb")

	res, err := http.DefaultClient.Do(req)
	if err != nil {
		panic(err)
	}
	defer res.Body.Close()

	body, err := io.ReadAll(res.Body)
	if err != nil {
		panic(err)
	}
	fmt.Println(res.Status)
	fmt.Println(string(body))
}
